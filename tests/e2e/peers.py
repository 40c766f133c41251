"""Real upstream proxies on loopback, started inside a world and stopped with it."""
import fcntl
import os
import random
import socket
import subprocess
import tempfile

import harness


_held_ports = []  # lock files kept open: each port stays this run's own until it ends


def free_port(host="127.0.0.1"):
    """A free port below the kernel's ephemeral range, where no outgoing connection can take it
    before the peer binds it, locked so no other test run side by side is handed it."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        end = int(f.read().split()[0])
    folder = os.path.join(tempfile.gettempdir(), "talv-test-ports")
    os.makedirs(folder, exist_ok=True)
    try:
        os.chmod(folder, 0o1777)
    except PermissionError:
        pass
    ports = list(range(10000, end))
    random.shuffle(ports)
    for port in ports:
        try:
            lock = os.fdopen(os.open(os.path.join(folder, str(port)), os.O_RDONLY | os.O_CREAT, 0o644))
        except OSError:
            continue
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((host, port))
            except OSError:
                lock.close()
                continue
        _held_ports.append(lock)
        return port
    raise RuntimeError("no free loopback port below the ephemeral range")


class Microsocks:
    """microsocks with user name and password (RFC 1929). It writes no log of its own, so the
    evidence that traffic went through it is its own sockets: connections() lists the peers its
    process holds, taken from the kernel (ss -tnp)."""

    def __init__(self, world, user="relay-user", password="relay-pass", port=None):
        self.world, self.user, self.password = world, user, password
        self.port = port or free_port()
        self.child = None
        self.start()

    def start(self):
        self.child = self.world.spawn("microsocks-%d" % self.port, ["microsocks", "-i", "127.0.0.1", "-p",
                                                                    str(self.port), "-u", self.user, "-P",
                                                                    self.password])
        if not harness.wait_until(lambda: listening(self.port), 10):
            raise RuntimeError("microsocks did not listen: " + self.child.log_text())

    def kill(self):
        self.child.kill_group()
        self.child.wait(5)

    def proxy_config(self):
        return {"enabled": True, "serverType": "socks5", "host": "127.0.0.1", "port": self.port,
                "username": self.user, "password": self.password}

    def outgoing_to(self, host):
        """Remote ends (host:port) of the connections microsocks itself holds to host."""
        out = subprocess.run(["ss", "-tnpH"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        peers = []
        for line in out.splitlines():
            if "pid=%d," % self.child.pid not in line:
                continue
            fields = line.split()
            if len(fields) >= 5 and fields[4].startswith(host + ":"):
                peers.append(fields[4])
        return peers


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class Tinyproxy:
    """tinyproxy without authentication, logging every request line it serves (LogLevel Connect), so
    requests() shows which CONNECT targets went through it."""

    def __init__(self, world, port=None):
        self.world = world
        self.port = port or free_port()
        self.dir = os.path.join(world.root, "tinyproxy-%d" % self.port)
        os.makedirs(self.dir, exist_ok=True)
        self.log_path = os.path.join(self.dir, "tinyproxy.log")
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write('Port %d\nListen 127.0.0.1\nTimeout 600\nLogLevel Connect\nLogFile "%s"\nPidFile "%s"\n'
                    % (self.port, self.log_path, os.path.join(self.dir, "tinyproxy.pid")))
        self.child = world.spawn("tinyproxy-%d" % self.port, ["tinyproxy", "-d", "-c", conf])
        if not harness.wait_until(lambda: listening(self.port), 10):
            raise RuntimeError("tinyproxy did not listen: " + self.child.log_text())

    def requests(self):
        """The request lines tinyproxy logged ("CONNECT host:port HTTP/1.1", ...), oldest first."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        return [line.split("): ", 1)[1] for line in text.splitlines() if "]: Request (file descriptor" in line]

    def connects_to(self, host):
        return [r for r in self.requests() if r.startswith("CONNECT %s:" % host)]
