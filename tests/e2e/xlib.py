"""Just enough of libX11 through ctypes to find top-level windows and read their pixels quickly.

The X tools (xdotool, import) take tens to hundreds of milliseconds a call; the start-up figures
need polls of a few milliseconds, so these two reads go straight to the X server.
"""
import ctypes
import ctypes.util
from ctypes import CFUNCTYPE, POINTER, Structure, byref, c_char_p, c_int, c_long, c_ubyte, c_uint, c_ulong, c_void_p

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")


class _XImage(Structure):
    _fields_ = [("width", c_int), ("height", c_int), ("xoffset", c_int), ("format", c_int), ("data", c_void_p),
                ("byte_order", c_int), ("bitmap_unit", c_int), ("bitmap_bit_order", c_int), ("bitmap_pad", c_int),
                ("depth", c_int), ("bytes_per_line", c_int), ("bits_per_pixel", c_int), ("red_mask", c_ulong),
                ("green_mask", c_ulong), ("blue_mask", c_ulong), ("obdata", c_void_p),
                ("create_image", c_void_p), ("destroy_image", CFUNCTYPE(c_int, c_void_p)), ("get_pixel", c_void_p),
                ("put_pixel", c_void_p), ("sub_image", c_void_p), ("add_pixel", c_void_p)]


class _XWindowAttributes(Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("depth", c_int), ("visual", c_void_p), ("root", c_ulong), ("class_", c_int),
                ("bit_gravity", c_int), ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong), ("save_under", c_int),
                ("colormap", c_ulong), ("map_installed", c_int), ("map_state", c_int),
                ("all_event_masks", c_long), ("your_event_mask", c_long), ("do_not_propagate_mask", c_long),
                ("override_redirect", c_int), ("screen", c_void_p)]


_ERROR_HANDLER = CFUNCTYPE(c_int, c_void_p, c_void_p)
# Windows come and go while we look at them; Xlib's default handler would end the whole test run.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler(_ignore_errors)
_x11.XOpenDisplay.restype = c_void_p
_x11.XOpenDisplay.argtypes = [c_char_p]
_x11.XDefaultRootWindow.restype = c_ulong
_x11.XDefaultRootWindow.argtypes = [c_void_p]
_x11.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ulong)),
                            POINTER(c_uint)]
_x11.XInternAtom.restype = c_ulong
_x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
_x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                    POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ubyte))]
_x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(_XWindowAttributes)]
_x11.XGetImage.restype = POINTER(_XImage)
_x11.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
_x11.XFree.argtypes = [c_void_p]
_x11.XCloseDisplay.argtypes = [c_void_p]
_x11.XSync.argtypes = [c_void_p, c_int]
_ZPIXMAP = 2
_ALL_PLANES = ~0 & 0xFFFFFFFFFFFFFFFF
_IS_VIEWABLE = 2


class Display:
    def __init__(self, name):
        self._dpy = _x11.XOpenDisplay(name.encode())
        if not self._dpy:
            raise RuntimeError("cannot open display " + name)
        self._root = _x11.XDefaultRootWindow(self._dpy)
        self._net_wm_name = _x11.XInternAtom(self._dpy, b"_NET_WM_NAME", 0)
        self._wm_name = _x11.XInternAtom(self._dpy, b"WM_NAME", 0)

    def close(self):
        if self._dpy:
            _x11.XCloseDisplay(self._dpy)
            self._dpy = None

    def _children(self, window):
        root, parent, kids, count = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
        if not _x11.XQueryTree(self._dpy, window, byref(root), byref(parent), byref(kids), byref(count)):
            return []
        out = [kids[i] for i in range(count.value)]
        if kids:
            _x11.XFree(kids)
        return out

    def _name(self, window):
        for atom in (self._net_wm_name, self._wm_name):
            kind, fmt, n, after, data = c_ulong(), c_int(), c_ulong(), c_ulong(), POINTER(c_ubyte)()
            status = _x11.XGetWindowProperty(self._dpy, window, atom, 0, 1024, 0, 0, byref(kind), byref(fmt),
                                             byref(n), byref(after), byref(data))
            if status == 0 and data:
                text = ctypes.string_at(data, n.value).decode("utf-8", "replace")
                _x11.XFree(data)
                if text:
                    return text
        return None

    def viewable(self, window):
        attrs = _XWindowAttributes()
        if not _x11.XGetWindowAttributes(self._dpy, window, byref(attrs)):
            return False
        return attrs.map_state == _IS_VIEWABLE

    def find(self, title):
        """A viewable window (a child of the root or one level below, for reparenting managers) named title."""
        for top in self._children(self._root):
            for window in [top] + self._children(top):
                if self._name(window) == title and self.viewable(window):
                    return window
        return None

    def distinct_colours(self, window, rows=160):
        """Distinct colours along evenly spaced rows of the window (0 when it cannot be read).

        One-row reads: a whole-window XGetImage costs about 70 ms on Xvfb, 160 rows about 12 ms;
        rows some 5 px apart still cross a single line of small text.
        """
        attrs = _XWindowAttributes()
        if not _x11.XGetWindowAttributes(self._dpy, window, byref(attrs)) or attrs.map_state != _IS_VIEWABLE:
            return 0
        seen = set()
        for i in range(rows):
            y = (2 * i + 1) * attrs.height // (2 * rows)
            image = _x11.XGetImage(self._dpy, window, 0, y, attrs.width, 1, _ALL_PLANES, _ZPIXMAP)
            if not image:
                return 0
            img = image.contents
            try:
                if img.bits_per_pixel != 32:
                    return 0
                row = ctypes.string_at(img.data, img.width * 4)
                seen.update(zip(row[0::4], row[1::4], row[2::4]))
            finally:
                img.destroy_image(image)
        return len(seen)


class _XClientMessageEvent(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
                ("window", c_ulong), ("message_type", c_ulong), ("format", c_int), ("data", c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", c_long * 24)]


_x11.XSendEvent.argtypes = [c_void_p, c_ulong, c_int, c_long, POINTER(_XEvent)]
_x11.XFlush.argtypes = [c_void_p]


def request_close(display, window):
    """Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW);
    there is no window manager on the test display to do it."""
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = _x11.XInternAtom(display._dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = _x11.XInternAtom(display._dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    _x11.XSendEvent(display._dpy, window, 0, 0, byref(event))
    _x11.XFlush(display._dpy)


def find_colour(display, window, rgb, tolerance=6):
    """Centre of the largest run of pixels of one colour in the window, (x, y) or None: how a
    flow finds a coloured button whose place depends on text it cannot measure."""
    attrs = _XWindowAttributes()
    if not _x11.XGetWindowAttributes(display._dpy, window, byref(attrs)) or attrs.map_state != _IS_VIEWABLE:
        return None
    image = _x11.XGetImage(display._dpy, window, 0, 0, attrs.width, attrs.height, _ALL_PLANES, _ZPIXMAP)
    if not image:
        return None
    img = image.contents
    try:
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        r, g, b = rgb
        xs, ys = [], []
        for y in range(0, img.height, 2):
            base = y * img.bytes_per_line
            for x in range(0, img.width, 2):
                i = base + 4 * x
                # ZPixmap at depth 24 on little-endian X servers: B, G, R, pad.
                if abs(raw[i + 2] - r) <= tolerance and abs(raw[i + 1] - g) <= tolerance and abs(raw[i] - b) <= tolerance:
                    xs.append(x)
                    ys.append(y)
        if len(xs) < 20:
            return None
        return (sorted(xs)[len(xs) // 2], sorted(ys)[len(ys) // 2])
    finally:
        img.destroy_image(image)


def read_pixels(display, window, x, y, w, h):
    """The region's pixels as rows of (r, g, b) tuples; [] when the window cannot be read."""
    attrs = _XWindowAttributes()
    if not _x11.XGetWindowAttributes(display._dpy, window, byref(attrs)) or attrs.map_state != _IS_VIEWABLE:
        return []
    image = _x11.XGetImage(display._dpy, window, x, y, w, h, _ALL_PLANES, _ZPIXMAP)
    if not image:
        return []
    img = image.contents
    try:
        if img.bits_per_pixel != 32:
            return []
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        rows = []
        for row in range(img.height):
            line = raw[row * img.bytes_per_line:row * img.bytes_per_line + 4 * img.width]
            rows.append(list(zip(line[2::4], line[1::4], line[0::4])))
        return rows
    finally:
        img.destroy_image(image)


def shown_top_levels(display):
    """(window, x, y, width, height) of every viewable child of the root, bottom to top."""
    out = []
    for window in display._children(display._root):
        attrs = _XWindowAttributes()
        if _x11.XGetWindowAttributes(display._dpy, window, byref(attrs)) and attrs.map_state == _IS_VIEWABLE:
            out.append((window, attrs.x, attrs.y, attrs.width, attrs.height))
    return out


def root_window(display):
    return display._root
