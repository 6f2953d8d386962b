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

source "$root/bench/world.sh"

world_report_args 5 "$@"
world_report_start

PYTHONPATH="$root/bench" python3 - "$program" "$runs" "$work" <<'PY'
import os, statistics, subprocess, sys, time

import benchlib

program, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SURFACE = benchlib.SURFACE
PAGE_SETTLE_S = 2.0
LIMIT_S = 60.0

try:
    display = benchlib.XDisplay()
except RuntimeError as error:
    print(f"shell_startup: {error}")
    sys.exit(0)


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
                target = display.window_of(process.pid)
                if target is not None:
                    mapped = time.monotonic()
            if target is not None:
                window, width, height = target
                value = display.pixel(window, width // 2, height // 2)
                if value is not None and first_colour is None:
                    first_colour = value
                if value == SURFACE:
                    painted = time.monotonic()
                    break
            time.sleep(0.002)
        if painted is None:
            return "no first paint within the limit"
        time.sleep(PAGE_SETTLE_S)
        usage = benchlib.tree_memory(process.pid)
        return (mapped - started) * 1000.0, (painted - started) * 1000.0, first_colour, usage
    finally:
        benchlib.stop_tree(process)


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
