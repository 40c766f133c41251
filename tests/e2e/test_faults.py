"""Faults a user's machine throws at the program: the upstream proxy dying mid-tunnel, a full disk
under the data folder, a read-only accounts.json, a crashed WebKit web process, SIGKILL while the
account list is being written. After each the program starts again and no account, setting or
token is lost or corrupted."""
import os
import random
import signal
import subprocess
import time
import unittest

import app_driver
import harness
import peers
from test_flows import Desk, held

SETTINGS = {"enabled": False, "sourceLang": "auto", "targetLang": "ja"}


def snapshot(world):
    out = {}
    for name in ("accounts.json", "auth.json", "settings.json"):
        with open(os.path.join(world.data_dir, name), "rb") as f:
            out[name] = f.read()
    return out


def seed(desk, accounts):
    os.makedirs(desk.world.data_dir, mode=0o700, exist_ok=True)
    app_driver.write_token(desk.world, desk.service.login())
    app_driver.write_accounts(desk.world, accounts)
    app_driver.write_json(os.path.join(desk.world.data_dir, "settings.json"), SETTINGS)
    return snapshot(desk.world)


def essentials(accounts):
    return [(a["id"], a["name"], a["url"], a["platform"], (a.get("proxy") or {}).get("host"),
             (a.get("proxy") or {}).get("port")) for a in accounts]


class Intact:
    def assert_intact(self, desk, before):
        """Token and settings byte for byte; accounts may have gained a nickname, nothing else."""
        after = snapshot(desk.world)
        self.assertEqual(after["auth.json"], before["auth.json"], "auth.json changed")
        self.assertEqual(after["settings.json"], before["settings.json"], "settings.json changed")
        import json
        old, new = json.loads(before["accounts.json"]), json.loads(after["accounts.json"].decode("utf-8-sig"))
        self.assertEqual(essentials(new), essentials(old), "accounts lost or changed")

    def assert_starts_signed_in(self, desk, name):
        desk.start(name)
        self.assertTrue(desk.child.running())
        desk.select(0)


class Faults(unittest.TestCase, Intact):
    def test_upstream_proxy_killed_mid_tunnel(self):
        desk = Desk(self, "fault-proxy")
        try:
            socks = peers.Microsocks(desk.world)
            before = seed(desk, [app_driver.account("direct-1", "Direct", desk.site.url("/chat/")),
                                 app_driver.account("relay-1", "Relay", desk.site.url("/chat/"),
                                                    proxy=socks.proxy_config())])
            desk.start()
            desk.select(1)
            self.assertTrue(harness.wait_until(lambda: socks.outgoing_to(desk.site.host), 5),
                            "no open tunnel through microsocks to kill")
            socks.kill()
            time.sleep(2)
            self.assertTrue(desk.child.running(), "the program died with its upstream proxy")
            desk.select(0)  # the direct account still works
            socks.start()  # the proxy comes back on the same port: the relay account loads again
            desk.select(1)
            desk.shot("fault-proxy-back")
            desk.stop()
            self.assert_intact(desk, before)
            self.assert_starts_signed_in(desk, "talvenor-again")
            desk.stop()
        finally:
            desk.close()

    def test_full_disk_under_the_data_folder(self):
        desk = Desk(self, "fault-disk")
        mounted = False
        try:
            os.makedirs(desk.world.data_dir, mode=0o700, exist_ok=True)
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", desk.world.data_dir],
                                   stderr=subprocess.PIPE)
            if mount.returncode != 0:
                self.skipTest("cannot mount a small tmpfs here: " + mount.stderr.decode().strip())
            mounted = True
            before = seed(desk, [app_driver.account("chat-1", "Chat", desk.site.login_url("Dora", "/chat/?rotate"))])
            desk.start()
            desk.select(0, user="Dora")
            filler = os.path.join(desk.world.data_dir, "filler")
            subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=1M", "count=128"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(8)  # profile syncs try to save the changing name onto the full disk
            self.assertTrue(desk.child.running(), "the program died on a full disk")
            desk.shot("fault-full-disk")
            desk.stop()
            self.assert_intact(desk, before)
            os.unlink(filler)
            self.assert_starts_signed_in(desk, "talvenor-again")
            desk.stop()
        finally:
            if mounted:
                subprocess.run(["umount", "-l", desk.world.data_dir])
            desk.close()

    def test_read_only_accounts_file(self):
        desk = Desk(self, "fault-readonly")
        accounts = os.path.join(desk.world.data_dir, "accounts.json")
        try:
            before = seed(desk, [app_driver.account("chat-1", "Chat", desk.site.login_url("Erin", "/chat/?rotate"))])
            # Root writes through chmod; an immutable file refuses even root.
            if subprocess.run(["chattr", "+i", accounts], stderr=subprocess.DEVNULL).returncode != 0:
                self.skipTest("chattr +i is not supported on this file system")
            desk.start()
            desk.select(0, user="Erin")
            time.sleep(7)  # two profile syncs fail to save the new name
            self.assertTrue(desk.child.running(), "the program died on a read-only accounts.json")
            desk.stop()
            self.assert_intact(desk, before)
            self.assertEqual(snapshot(desk.world)["accounts.json"], before["accounts.json"])
            subprocess.run(["chattr", "-i", accounts])
            self.assert_starts_signed_in(desk, "talvenor-again")
            desk.stop()
        finally:
            subprocess.run(["chattr", "-i", accounts], stderr=subprocess.DEVNULL)
            desk.close()

    def test_crashed_web_process(self):
        desk = Desk(self, "fault-webprocess")
        try:
            before = seed(desk, [app_driver.account("chat-1", "Chat", desk.site.url("/chat/")),
                                 app_driver.account("chat-2", "Chat 2", desk.site.url("/chat/"))])
            desk.start()
            desk.select(0)
            web = [p for p in harness.process_tree(desk.child.pid) if _comm(p).startswith("WebKitWebProces")]
            self.assertTrue(web, "no WebKit web process under the program")
            newest = max(web, key=_start_time)  # the session's, opened after the main window's
            os.kill(newest, signal.SIGKILL)
            time.sleep(2)
            self.assertTrue(desk.child.running(), "the program died with a web process")
            self.assertTrue(desk.world.find_window(), "the main window went away")
            desk.shot("fault-web-process-killed")
            desk.select(1)
            desk.select(0)
            desk.stop()
            self.assert_intact(desk, before)
        finally:
            desk.close()

    def test_sigkill_while_the_account_list_is_saved(self):
        desk = Desk(self, "fault-sigkill")
        try:
            before = seed(desk, [app_driver.account("chat-1", "Chat", desk.site.login_url("Finn", "/chat/?rotate")),
                                 app_driver.account("chat-2", "Other", desk.site.url("/chat/"))])
            rng = random.Random(16)
            for round_ in range(3):
                desk.start("talvenor-%d" % round_)
                desk.select(0)
                time.sleep(3 + rng.random() * 4)  # somewhere among the 3-second syncs' writes
                desk.child.kill_group()
                desk.child.wait(10)
                self.assert_intact(desk, before)
            self.assert_starts_signed_in(desk, "talvenor-last")
            desk.stop()
        finally:
            desk.close()


def _comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def _start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


if __name__ == "__main__":
    unittest.main()
