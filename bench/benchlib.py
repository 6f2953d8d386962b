"""What the window benchmarks read from the X server and from /proc.

X: the viewable top-level window of a process (by _NET_WM_PID) and pixels of
it, read with XGetImage, so a paint counts when the X server holds it, as a
person would see it. /proc: a process and every process under it (WebKit's
helpers), RSS and PSS from smaps_rollup (PSS shares pages fairly between the
processes, so its sum is the honest total), the largest mappings, CPU time
per process and per thread.
"""

import ctypes
import os
import re
import signal
import subprocess

def page_surface():
    """The page's surface colour, 0xRRGGBB, read from the page's own theme
    (ui/src/index.css), the one place it is written."""
    theme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "src", "index.css")
    with open(theme, encoding="utf-8") as sheet:
        found = re.search(r"--color-surface:\s*#([0-9a-fA-F]{6});", sheet.read())
    if found is None:
        raise RuntimeError("ui/src/index.css names no --color-surface")
    return int(found.group(1), 16)


SURFACE = page_surface()

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XDestroyImage.argtypes = [ctypes.c_void_p]
_x11.XFree.argtypes = [ctypes.c_void_p]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
# A window can vanish or stop being viewable between two requests; Xlib's
# default handler would end the process.
_IGNORE_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x11.XSetErrorHandler(_IGNORE_ERRORS)

_VIEWABLE, _Z_PIXMAP, _ALL_PLANES = 2, 2, 0xFFFFFFFF


class XDisplay:
    """The X server named by $DISPLAY."""

    def __init__(self):
        self._display = _x11.XOpenDisplay(None)
        if not self._display:
            raise RuntimeError(f"cannot open the display {os.environ.get('DISPLAY')}")
        self._root = _x11.XDefaultRootWindow(self._display)
        self._net_wm_pid = _x11.XInternAtom(self._display, b"_NET_WM_PID", 0)

    def window_of(self, pid):
        """(window, width, height) of the viewable top-level window of `pid`, or None."""
        parent, root_back = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x11.XQueryTree(self._display, self._root, ctypes.byref(root_back), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        for i in range(count.value):
            window = children[i]
            kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.c_void_p()
            if _x11.XGetWindowProperty(self._display, window, self._net_wm_pid, 0, 1, 0, 6, ctypes.byref(kind),
                                       ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                       ctypes.byref(data)) != 0:
                continue
            owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if data.value and items.value == 1 else None
            if data.value:
                _x11.XFree(data)
            if owner != pid:
                continue
            attributes = _WindowAttributes()
            if (_x11.XGetWindowAttributes(self._display, window, ctypes.byref(attributes))
                    and attributes.map_state == _VIEWABLE):
                found = (window, attributes.width, attributes.height)
                break
        if children:
            _x11.XFree(children)
        return found

    def pixels(self, window, x, y, width, height):
        """The 0xRRGGBB values of a rectangle, row by row, or None."""
        image = _x11.XGetImage(self._display, window, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            return None
        values = [_x11.XGetPixel(image, i, j) & 0xFFFFFF for j in range(height) for i in range(width)]
        _x11.XDestroyImage(image)
        return values

    def pixel(self, window, x, y):
        values = self.pixels(window, x, y, 1, 1)
        return values[0] if values else None


def descendants(pid):
    """Every process under `pid`, children before grandchildren."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop(0)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    for child in f.read().split():
                        found.append(int(child))
                        queue.append(int(child))
        except OSError:
            pass
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def memory_kib(pid):
    """(rss, pss) in KiB from smaps_rollup, or None when the process is gone."""
    try:
        values = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] in ("Rss:", "Pss:"):
                    values[parts[0]] = int(parts[1])
        return values.get("Rss:", 0), values.get("Pss:", 0)
    except OSError:
        return None


def tree_memory(pid, own_name="program"):
    """{process name: (rss, pss)} for `pid` (under `own_name`) and every process under it."""
    usage = {}
    for member in [pid] + descendants(pid):
        entry = memory_kib(member)
        name = own_name if member == pid else process_name(member)
        if entry is None or name is None:
            continue
        old = usage.get(name, (0, 0))
        usage[name] = (old[0] + entry[0], old[1] + entry[1])
    return usage


def largest_mappings(pid, count=8):
    """[(pss_kib, mapped file or [anon])], largest first, summed per name."""
    pss, name = {}, "[anon]"
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if "-" in parts[0] and len(parts) >= 5 and not parts[0].endswith(":"):
                    name = parts[5] if len(parts) >= 6 else "[anon]"
                elif parts[0] == "Pss:":
                    pss[name] = pss.get(name, 0) + int(parts[1])
    except OSError:
        return []
    return sorted(((kib, n) for n, kib in pss.items()), reverse=True)[:count]


_TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(path):
    """utime + stime of /proc/PID or /proc/PID/task/TID, in seconds."""
    try:
        with open(f"{path}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / _TICK
    except (OSError, IndexError):
        return 0.0


def tree_cpu(pid):
    """{(process name, pid): seconds} and {(process name, thread name, tid): seconds}."""
    processes, threads = {}, {}
    for member in [pid] + descendants(pid):
        name = process_name(member) or "gone"
        processes[(name, member)] = cpu_seconds(f"/proc/{member}")
        try:
            tasks = os.listdir(f"/proc/{member}/task")
        except OSError:
            tasks = []
        for tid in tasks:
            try:
                with open(f"/proc/{member}/task/{tid}/comm") as f:
                    thread = f.read().strip()
            except OSError:
                continue
            threads[(name, thread, int(tid))] = cpu_seconds(f"/proc/{member}/task/{tid}")
    return processes, threads


def stop_tree(process):
    """SIGTERM to the process, then SIGKILL to whatever of its tree is left."""
    tree = descendants(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
