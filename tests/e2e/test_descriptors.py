"""What the program's child processes hold of it. WebKit starts its helper processes with every
descriptor that lacks close-on-exec, so each one of ours without the flag would live on in them: a
relay's listening port, another account's tunnels, the HTTP client's connections, files and pipes.

Whether a helper holds one of ours is asked of the kernel (kcmp: the same open file, not merely the
same name), while a session is open through the local relay. The start is made under the usual
soft descriptor limit of 1024, which the program raises to its hard limit.
"""
import ctypes
import os
import platform
import resource
import unittest

import app_driver
import harness
import peers
from fixture_site import Site

KCMP_FILE = 0
SYS_KCMP = {"x86_64": 312, "aarch64": 272}.get(platform.machine())
_libc = ctypes.CDLL(None, use_errno=True)


def same_open_file(pid_a, fd_a, pid_b, fd_b):
    return _libc.syscall(SYS_KCMP, pid_a, pid_b, KCMP_FILE, fd_a, fd_b) == 0


def descriptors(pid):
    """fd -> what it refers to ("socket:[…]", "pipe:[…]", a path), for a process of ours."""
    folder = "/proc/%d/fd" % pid
    out = {}
    try:
        names = os.listdir(folder)
    except OSError:
        return out
    for name in names:
        try:
            out[int(name)] = os.readlink(os.path.join(folder, name))
        except OSError:
            pass
    return out


def socket_kinds():
    """Socket inode -> what it is ("tcp 127.0.0.1:port -> port, state", "unix"), from the kernel's tables."""
    kinds = {}
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote = (int(end.split(":")[1], 16) for end in fields[1:3])
            kinds[fields[9]] = "tcp %d -> %d%s" % (local, remote, " listening" if fields[3] == "0A" else "")
    with open("/proc/net/unix") as table:
        next(table)
        for line in table:
            fields = line.split()
            kinds[fields[6]] = "unix " + (fields[7] if len(fields) > 7 else "(unnamed)")
    return kinds


def listening_sockets(pid):
    """The inodes of the TCP sockets a process holds that listen on 127.0.0.1."""
    held = {t[len("socket:["):-1] for t in descriptors(pid).values() if t.startswith("socket:[")}
    found = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if fields[1].startswith("0100007F:") and fields[3] == "0A" and fields[9] in held:
                found.add(fields[9])
    return found


# Read-only kernel files that WebKit's own code in the program opens without close-on-exec and so
# hands to its helpers itself: its random source and its memory monitor's files. Not the program's.
WEBKITS_OWN = ("/dev/urandom", "/proc/", "/sys/fs/cgroup/")


def shared_with(program, helper):
    """The helper's descriptors (beyond standard input, output and error, which it is given on
    purpose) that are the very open files of the program's."""
    mine = descriptors(program)
    kinds = socket_kinds()
    shared = []
    for fd, target in sorted(descriptors(helper).items()):
        if fd <= 2 or target.startswith(WEBKITS_OWN):
            continue
        for my_fd, my_target in mine.items():
            if my_target == target and same_open_file(helper, fd, program, my_fd):
                kind = kinds.get(target[len("socket:["):-1], "") if target.startswith("socket:[") else ""
                shared.append("%d: %s %s(the program's %d)" % (fd, target, kind + " " if kind else "", my_fd))
                break
    return shared


def soft_descriptor_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return line.split()[3:5]  # soft, hard
    return None


@unittest.skipUnless(SYS_KCMP, "kcmp's number is not known for this machine")
class Descriptors(unittest.TestCase):
    maxDiff = None

    def test_webkit_helpers_hold_nothing_of_the_program_while_a_session_runs_through_its_relay(self):
        world = harness.World("descriptors").__enter__()
        site = None
        try:
            try:
                site = Site(world.root).start()
            except harness.NotReady as e:
                raise unittest.SkipTest(str(e))
            socks = peers.Microsocks(world)
            soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))  # inherited by the start
            try:
                child, window, _ = app_driver.start_signed_in(world, site, [
                    app_driver.account("relay-1", "Relay", site.url("/chat/"), proxy=socks.proxy_config()),
                ])
            finally:
                resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
            limit = soft_descriptor_limit(child.pid)
            self.assertEqual(limit[0], limit[1], "the start left the soft descriptor limit below the hard one")

            self.assertTrue(app_driver.select_and_wait_load(world, window, site, 0),
                            "the account behind the relay opened no page")
            self.assertTrue(harness.wait_until(lambda: listening_sockets(child.pid), 10),
                            "the program holds no relay port")
            helpers = [pid for pid in harness.process_tree(child.pid) if pid != child.pid]
            self.assertTrue(helpers, "no WebKit helper process runs")
            held = {}
            for pid in helpers:
                shared = shared_with(child.pid, pid)
                if shared:
                    held["%d %s" % (pid, open("/proc/%d/comm" % pid).read().strip())] = shared
            self.assertEqual(held, {}, "helper processes hold descriptors of the program")
            child.stop()
        finally:
            if site:
                site.stop()
            world.close()


if __name__ == "__main__":
    unittest.main()
