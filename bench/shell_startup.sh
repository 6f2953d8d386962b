#!/usr/bin/env bash
# Start-up time and memory of the program's window, per WebKit renderer
# setting. Report only: builds nothing, and never fails a build (it exits 0
# whatever it measured, and says so when it could not measure).
#
#   bench/shell_startup.sh [PROGRAM] [RUNS]
#
# PROGRAM defaults to build/lumivane (or build/src/main/lumivane); RUNS to 5.
#
# Everything runs in a world of its own: an Xvfb of 1280x1024 (so the
# 420x640 window fits and is centred), a session bus, a temporary HOME whose
# .asoundrc makes "default" alsa-lib's null device, and a temporary
# XDG_DATA_HOME. The program is started directly, not under WebDriver, so
# automation costs nothing here.
#
# First paint. The clock starts just before the program is exec'ed
# (CLOCK_MONOTONIC, taken in the launcher immediately before fork+exec) and
# stops when the X server first holds the page's own colour, #0f1117 (the
# nonced inline style paints html and body with it), at the centre of the
# program's top-level window (found by _NET_WM_PID). The pixel is read with
# XGetImage every 2 ms, so the figure is what a person would see, in every
# renderer mode alike, and includes GTK's and WebKit's start and the first
# composited frame. "window ms" is when the top-level window first became
# viewable, which splits the program's own start (GTK, the set-up step) from
# the web view's. Median of RUNS runs after one warm-up run per setting.
#
# Memory. Two seconds after that first paint (scripts and styles loaded), RSS
# and PSS from /proc/PID/smaps_rollup for the program and every process
# under it (WebKitWebProcess, WebKitNetworkProcess, ...); PSS shares pages
# between them fairly, so the PSS total is the honest sum. Medians over the
# same runs.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

program=${1:-}
if [[ -z "$program" ]]; then
  for candidate in "$root/build/lumivane" "$root/build/src/main/lumivane"; do
    [[ -x "$candidate" ]] && program=$candidate && break
  done
fi
runs=${2:-5}
if [[ -z "$program" || ! -x "$program" ]]; then
  echo "shell_startup: no program to measure (give its path; build it first)"
  exit 0
fi
for tool in Xvfb dbus-daemon python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "shell_startup: $tool is missing (scripts/bootstrap installs it)"
    exit 0
  fi
done

work=$(mktemp -d)
xvfb_pid=""
bus_pid=""
cleanup() {
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number the server picks itself (-displayfd, written to a file).
Xvfb -displayfd 1 -nolisten tcp -noreset -screen 0 1280x1024x24 >"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do [[ -s "$work/display" ]] && break; sleep 0.02; done
if [[ ! -s "$work/display" ]]; then
  echo "shell_startup: Xvfb did not start:"; cat "$work/xvfb.log"; exit 0
fi
export DISPLAY=":$(head -n1 "$work/display")"

dbus-daemon --session --nofork --nopidfile --print-address=1 >"$work/bus" 2>"$work/bus.log" &
bus_pid=$!
for _ in $(seq 1 300); do [[ -s "$work/bus" ]] && break; sleep 0.02; done
if [[ ! -s "$work/bus" ]]; then
  echo "shell_startup: dbus-daemon did not start:"; cat "$work/bus.log"; exit 0
fi
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

mkdir -p "$work/home" "$work/data"
printf 'pcm.!default {\n  type null\n}\n' >"$work/home/.asoundrc"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME ALSA_CONFIG_PATH

python3 - "$program" "$runs" "$work" <<'PY'
import ctypes, os, signal, statistics, subprocess, sys, time

program, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SURFACE = 0x0F1117
PAGE_SETTLE_S = 2.0
LIMIT_S = 60.0

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                   ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
# A window can vanish or not be viewable between two requests; Xlib's default
# handler would end the process.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x11.XSetErrorHandler(ERROR_HANDLER)

display = x11.XOpenDisplay(None)
if not display:
    print("shell_startup: cannot open", os.environ.get("DISPLAY"))
    sys.exit(0)
root = x11.XDefaultRootWindow(display)
NET_WM_PID = x11.XInternAtom(display, b"_NET_WM_PID", 0)
VIEWABLE, Z_PIXMAP, ALL_PLANES = 2, 2, 0xFFFFFFFF


def window_of(pid):
    """The viewable top-level window of `pid` with its geometry, or None."""
    parent, root_back = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_back), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return None
    found = None
    for i in range(count.value):
        window = children[i]
        kind, fmt, items, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if x11.XGetWindowProperty(display, window, NET_WM_PID, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(fmt),
                                  ctypes.byref(items), ctypes.byref(after), ctypes.byref(data)) != 0:
            continue
        owner = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if data.value and items.value == 1 else None
        if data.value:
            x11.XFree(data)
        if owner != pid:
            continue
        attributes = XWindowAttributes()
        if x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) and attributes.map_state == VIEWABLE:
            found = (window, attributes.width, attributes.height)
            break
    if children:
        x11.XFree(children)
    return found


def pixel(window, x, y):
    image = x11.XGetImage(display, window, x, y, 1, 1, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    value = x11.XGetPixel(image, 0, 0) & 0xFFFFFF
    x11.XDestroyImage(image)
    return value


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    for child in f.read().split():
                        found.append(int(child))
                        queue.append(int(child))
        except OSError:
            pass
    return found


def memory(pid):
    """(name, rss_kib, pss_kib) from smaps_rollup."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        values = {}
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] in ("Rss:", "Pss:"):
                    values[parts[0]] = int(parts[1])
        return name, values.get("Rss:", 0), values.get("Pss:", 0)
    except OSError:
        return None


def stop(process):
    tree = descendants(process.pid)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in tree:  # helpers that outlive the program
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def one_run(env):
    """(ms to window, ms to first paint, first colour the window showed, {name: (rss, pss)}) or an error."""
    with open(os.path.join(work, "program.log"), "ab") as log:
        started = time.monotonic()
        process = subprocess.Popen([program], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        first_colour, painted, mapped = None, None, None
        target = None
        while time.monotonic() - started < LIMIT_S:
            if process.poll() is not None:
                return f"the program ended ({process.returncode}) before its first paint"
            if target is None:
                target = window_of(process.pid)
                if target is not None:
                    mapped = time.monotonic()
            if target is not None:
                window, width, height = target
                value = pixel(window, width // 2, height // 2)
                if value is not None and first_colour is None:
                    first_colour = value
                if value == SURFACE:
                    painted = time.monotonic()
                    break
            time.sleep(0.002)
        if painted is None:
            return "no first paint within the limit"
        time.sleep(PAGE_SETTLE_S)
        usage = {}
        for pid in [process.pid] + descendants(process.pid):
            entry = memory(pid)
            if entry is None:
                continue
            name, rss, pss = entry
            if pid == process.pid:
                name = "program"
            old = usage.get(name, (0, 0))
            usage[name] = (old[0] + rss, old[1] + pss)
        return (mapped - started) * 1000.0, (painted - started) * 1000.0, first_colour, usage
    finally:
        stop(process)


settings = [
    ("DMA-BUF off, compositing on ", {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
    ("DMA-BUF off, compositing off", {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
    ("DMA-BUF on,  compositing on ", {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}),
    ("DMA-BUF on,  compositing off", {"WEBKIT_DISABLE_DMABUF_RENDERER": "0", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
]

rows = []
for label, extra in settings:
    env = {k: v for k, v in os.environ.items() if k not in ("WEBKIT_DISABLE_DMABUF_RENDERER",
                                                            "WEBKIT_DISABLE_COMPOSITING_MODE")}
    env.update(extra)
    one_run(env)  # warm-up: disk caches, the bus's accessibility services
    windows, times, colours, usages, errors = [], [], set(), [], []
    for _ in range(runs):
        result = one_run(env)
        if isinstance(result, str):
            errors.append(result)
            continue
        window_ms, ms, colour, usage = result
        windows.append(window_ms)
        times.append(ms)
        colours.add(colour)
        usages.append(usage)
    rows.append((label, windows, times, colours, usages, errors))


def mib(kib):
    return kib / 1024.0


print(f"program: {program}")
print(f"first paint: exec -> #0f1117 at the window's centre on the X server; memory {PAGE_SETTLE_S:.0f} s later; "
      f"medians of {runs} runs")
print()
header = (f"{'renderer':<30} {'window ms':>9} {'first paint ms':>15} {'(min-max)':>13}   "
          f"{'process':<16} {'RSS MiB':>8} {'PSS MiB':>8}")
print(header)
print("-" * len(header))
for label, windows, times, colours, usages, errors in rows:
    if not times:
        print(f"{label:<30} not measured: {errors[0] if errors else 'no run'}")
        continue
    span = f"({min(times):.0f}-{max(times):.0f})"
    names = sorted({name for usage in usages for name in usage}, key=lambda n: (n != "program", n))
    lines = []
    total_rss = statistics.median(sum(v[0] for v in u.values()) for u in usages)
    total_pss = statistics.median(sum(v[1] for v in u.values()) for u in usages)
    for name in names:
        rss = statistics.median(u.get(name, (0, 0))[0] for u in usages)
        pss = statistics.median(u.get(name, (0, 0))[1] for u in usages)
        lines.append((name, rss, pss))
    lines.append(("total", total_rss, total_pss))
    for i, (name, rss, pss) in enumerate(lines):
        left = (f"{label:<30} {statistics.median(windows):>9.0f} {statistics.median(times):>15.0f} {span:>13}"
                if i == 0 else " " * 70)
        print(f"{left}   {name:<16} {mib(rss):>8.1f} {mib(pss):>8.1f}")
    first = ", ".join(f"#{c:06x}" for c in sorted(c for c in colours if c is not None))
    note = f"first colour seen at the centre: {first}"
    if errors:
        note += f"; {len(errors)} run(s) failed: {errors[0]}"
    print(" " * 73 + note)
PY
exit 0
