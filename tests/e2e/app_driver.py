"""Brings the real program into the states the flows and benchmarks start from, through its own
files and its window: the fake talvenor service, a stored sign-in, accounts, a selected session."""
import json
import os
import ssl
import urllib.request

import harness
import xlib
from harness import NotReady

FAKE_SERVICE = os.path.join(harness.SOURCE_DIR, "tests", "fakes", "service", "fake_service.py")
E2E_EMAIL = "operator@e2e.test"
E2E_PASSWORD = "secret-e2e-1"

# Main layout geometry in CSS pixels (scale 1 on the test screen): the rail is 64 wide; below its
# 12 px top padding and the 40 px logo with 16 px margin, account tiles are 48 high with 16 between.
RAIL_X = 32
FIRST_TILE_Y = 12 + 40 + 16 + 24
TILE_PITCH = 64

SHELL_900 = (0x0F, 0x11, 0x15)
SHELL_800 = (0x16, 0x1A, 0x22)
SHELL_700 = (0x1D, 0x22, 0x2D)
SHELL_600 = (0x26, 0x2C, 0x3A)
BRAND_600 = (0x05, 0x96, 0x69)

# The rail's add button, from the window's bottom edge (12 px padding, 40 px buttons with their captions).
ADD_FROM_BOTTOM = 107

# The quick-reply drawer along the main column's bottom: 38 px high closed (its header), 220 px
# open, its top edge a shell-600 border over the shell-800 header. Open, its phrases sit in a grid
# 12 px right of the 112-px category column (from x 64) and 12 px below the header: the first
# phrase's button spans x 188.. and 169..133 px above the window's bottom edge.
DRAWER_CLOSED, DRAWER_OPEN = 38, 220
DRAWER_HEADER = (400, 19)  # (x, from the bottom) while closed
FIRST_PHRASE = (64 + 112 + 12 + 40, 156)  # (x, from the bottom) while open
FIRST_PHRASE_LEFT, FIRST_PHRASE_TOP = 64 + 112 + 12, 169


class Pixels:
    """The main window's pixels, read from the root window: the window's own image misses what
    WebKit painted in its child windows (different depth), so it goes stale after the first paint."""

    def __init__(self, world, window):
        self.world, self.window = world, window
        self.display = xlib.Display(world.display)

    def close(self):
        self.display.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def geometry(self):
        return self.world.geometry(self.window)

    def read(self, x, y, w, h):
        left, top = self.geometry()[:2]
        return xlib.read_pixels(self.display, xlib.root_window(self.display), left + x, top + y, w, h)

    def has_colour(self, rgb, x, y, w, h, tolerance=8):
        return any(all(abs(p[i] - rgb[i]) <= tolerance for i in range(3))
                   for row in self.read(x, y, w, h) for p in row)

    def flat(self, x, y, w, h):
        return len({p for row in self.read(x, y, w, h) for p in row}) == 1


def tile_shown(pixels, index):
    """Whether the rail shows the index-th account's tile (its 40-px avatar is more than a flat fill)."""
    return not pixels.flat(12, FIRST_TILE_Y + index * TILE_PITCH - 20, 40, 40)


def main_layout_shown(pixels):
    """Whether the signed-in layout shows: the rail's green add button at its place."""
    h = pixels.geometry()[3]
    return pixels.has_colour(BRAND_600, 22, h - ADD_FROM_BOTTOM - 10, 20, 20, tolerance=2)


def sign_in_shown(pixels):
    """Whether the sign-in screen shows: the inner left edge of its 380-px card in the window's middle."""
    w, h = pixels.geometry()[2:]
    rows = pixels.read(w // 2 - 176, h // 2, 1, 1)
    return bool(rows) and all(abs(rows[0][0][i] - SHELL_800[i]) <= 2 for i in range(3))


def screen_shown(pixels):
    """Which screen the main window shows past the sign-in check: "sign-in", "main" or None."""
    if main_layout_shown(pixels):
        return "main"
    return "sign-in" if sign_in_shown(pixels) else None


def drawer_height(pixels):
    """How high the drawer stands now, read from its top border: a column near the window's right
    edge, clear of the header's text, crosses the border and the header below it. None when no
    drawer edge shows."""
    w, h = pixels.geometry()[2:]
    top = h - DRAWER_OPEN - 8
    column = [row[0] for row in pixels.read(w - 60, top, 1, h - top)]
    for y in range(len(column) - 3):
        if column[y] == SHELL_600 and column[y + 1] == SHELL_800 and column[y + 2] == SHELL_800:
            return h - (top + y)
    return None


def first_phrase_shown(pixels):
    """Whether the first phrase's button is painted at its place in the open drawer: the drawer's
    fill above it and left of it, its own fill (plain, or lit under the pointer) inside its left edge."""
    h = pixels.geometry()[3]
    x, top = FIRST_PHRASE_LEFT, h - FIRST_PHRASE_TOP
    above = pixels.read(x + 6, top - 3, 1, 1)
    beside = pixels.read(x - 3, top + 18, 1, 1)
    inside = {p for row in pixels.read(x + 2, top + 9, 10, 19) for p in row}  # clear of its rounded corners
    return (above == [[SHELL_800]] and beside == [[SHELL_800]]
            and (inside == {SHELL_700} or inside == {SHELL_600}))


def drawer_ready(pixels):
    """The drawer at its full height with its phrases in their final places."""
    return drawer_height(pixels) == DRAWER_OPEN and first_phrase_shown(pixels)


def put_first_phrase(world, window, site, tries=3, timeout=30):
    """Opens the quick-reply drawer and clicks its first phrase once the drawer stands at full
    height with the phrase's button under the pointer; the fixture page's composer beacons that
    followed (empty when none came). A click can still be lost on a loaded machine: then the drawer
    is opened again when it closed, and the phrase clicked again."""
    before = len(site.beacons("composer"))
    with Pixels(world, window) as pixels:
        for _ in range(tries):
            # Mid-transition the drawer is neither: wait until it is open or closed.
            state = harness.wait_until(lambda: drawer_height(pixels) in (DRAWER_CLOSED, DRAWER_OPEN), 10)
            if not state:
                continue
            h = pixels.geometry()[3]
            if drawer_height(pixels) == DRAWER_CLOSED:
                world.click(window, DRAWER_HEADER[0], h - DRAWER_HEADER[1])
            if not harness.wait_until(lambda: drawer_ready(pixels), 10):
                continue
            world.click(window, FIRST_PHRASE[0], h - FIRST_PHRASE[1])
            got = harness.wait_until(lambda: site.beacons("composer")[before:], timeout / tries)
            if got:
                return got
    return []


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
    """Clicks the rail tile once it shows and waits for the session page's load beacon; the beacon record."""
    with Pixels(world, window) as pixels:
        harness.wait_until(lambda: tile_shown(pixels, index), 20)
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
