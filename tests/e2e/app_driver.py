"""Brings the real program into the states the flows and benchmarks start from, through its own
files and its window: the fake talvenor service, a stored sign-in, accounts, a selected session."""
import json
import os
import ssl
import time
import urllib.request

import harness
from harness import NotReady

FAKE_SERVICE = os.path.join(harness.SOURCE_DIR, "tests", "fakes", "service", "fake_service.py")
E2E_EMAIL = "operator@e2e.test"
E2E_PASSWORD = "secret-e2e-1"

# Main layout geometry in CSS pixels (scale 1 on the test screen): the rail is 64 wide; below its
# 12 px top padding and the 40 px logo with 16 px margin, account tiles are 48 high with 16 between.
RAIL_X = 32
FIRST_TILE_Y = 12 + 40 + 16 + 24
TILE_PITCH = 64


class FakeService:
    """The loopback talvenor service of the suites (tests/fakes/service), one per world."""

    def __init__(self, world, users=((E2E_EMAIL, E2E_PASSWORD),)):
        if not os.path.exists(FAKE_SERVICE):
            raise NotReady("the fake talvenor service (tests/fakes/service/fake_service.py) is not on main yet")
        self.dir = os.path.join(world.root, "service")
        os.makedirs(self.dir, exist_ok=True)
        argv = ["python3", FAKE_SERVICE, self.dir]
        for email, password in users:
            argv += ["--user", "%s:%s" % (email, password)]
        self.child = world.spawn("fake-service", argv)
        line = harness.wait_until(lambda: next((l for l in self.child.log_text().splitlines()
                                                if l.startswith("PORTS ")), None), 30)
        if not line:
            raise RuntimeError("the fake service did not start: " + self.child.log_text()[-2000:])
        self.https_port = int(line.split()[1])
        self.endpoints_file = os.path.join(self.dir, "endpoints.env")
        self.ca_pem = os.path.join(self.dir, "ca.pem")
        self.base = "https://127.0.0.1:%d/talv" % self.https_port

    def post(self, path, body, token=None):
        ctx = ssl.create_default_context(cafile=self.ca_pem)
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        if token:
            req.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(req, context=ctx, timeout=10) as reply:
            return json.loads(reply.read().decode())

    def login(self, email=E2E_EMAIL, password=E2E_PASSWORD):
        return self.post("/login", {"email": email, "password": password})["token"]

    def requests(self):
        path = os.path.join(self.dir, "requests.jsonl")
        try:
            with open(path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []


def account(id_, name, url, proxy=None, platform="custom"):
    return {"id": id_, "name": name, "url": url, "platform": platform, "proxy": proxy,
            "userAgent": None, "username": None, "nickname": None}


def write_json(path, value, mode=0o600):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=2)
    os.chmod(path, mode)


def read_json(path):
    with open(path, encoding="utf-8-sig") as f:
        return json.load(f)


def write_accounts(world, accounts):
    write_json(os.path.join(world.data_dir, "accounts.json"), accounts)


def write_token(world, token, email=E2E_EMAIL):
    # A value that is not in the protected form is read as the value itself.
    with open(os.path.join(world.data_dir, "auth.json"), "w", encoding="utf-8") as f:
        json.dump({"email": email, "token": token}, f, separators=(",", ":"))


def program_env(world, site=None, service=None):
    env = world.env()
    if site:
        env.update({"TALV_TEST_TLS_CERT": site.cert_pem, "TALV_TEST_TLS_HOST": site.host})
    if service:
        env["TALV_TEST_ENDPOINTS"] = service.endpoints_file
    return env


def click_tile(world, window, index):
    world.x("xdotool", "windowfocus", "--sync", window)
    world.click(window, RAIL_X, FIRST_TILE_Y + index * TILE_PITCH)


def select_and_wait_load(world, window, site, index, page_user=None, timeout=30, tries=3):
    """Clicks the rail tile and waits for the session page's load beacon; the beacon record."""
    for _ in range(tries):
        before = len(site.beacons("load"))
        click_tile(world, window, index)
        got = harness.wait_until(lambda: [b for b in site.beacons("load")[before:]
                                          if page_user is None or b["user"] == page_user], timeout / tries, 0.05)
        if got:
            return got[-1]
    return None


class OpenSession:
    def __init__(self, world, child, window, service):
        self.world, self.child, self.window, self.service = world, child, window, service

    def close(self):
        self.child.stop()


def start_signed_in(world, site, accounts):
    """The program started with a stored sign-in and the given accounts: (child, window, service)."""
    service = FakeService(world)
    os.makedirs(world.data_dir, mode=0o700, exist_ok=True)
    write_token(world, service.login())
    write_accounts(world, accounts)
    child, window = harness.start_main(world, env=program_env(world, site, service))
    if not harness.wait_painted(world, window):
        child.stop()
        raise RuntimeError("the main window never painted")
    return child, window, service


def open_one_session(world, site, url):
    """One account on url, selected from the rail; NotReady when a piece is missing on main."""
    missing = harness.unbuilt_commands(["check_auth", "list_accounts", "select_account"])
    if missing:
        raise NotReady("%s not built on main yet" % ", ".join(missing))
    child, window, service = start_signed_in(world, site, [account("bench-1", "Bench", url)])
    time.sleep(2.0)  # check_auth, list_accounts and the first layout
    if not select_and_wait_load(world, window, site, 0):
        log = child.log_text()
        child.stop()
        raise NotReady("selecting the account from the rail opened no session page (sessions or the rail "
                       "not working on main yet); program output: " + log[-800:])
    return OpenSession(world, child, window, service)


def sign_in_through_screen(world, window, email=E2E_EMAIL, password=E2E_PASSWORD):
    """Types the address and password into the sign-in screen (its address field has the focus) and submits."""
    world.x("xdotool", "windowfocus", "--sync", window)
    world.type_text(email)
    world.key("Tab")
    world.type_text(password)
    world.key("Return")
