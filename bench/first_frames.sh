#!/usr/bin/env bash
# The colours the program's window shows from its mapping until the page has
# drawn, as the X server holds them. Report only: builds nothing, and exits 0
# whatever it saw.
#
#   bench/first_frames.sh [PROGRAM] [RUNS]
#
# PROGRAM defaults to build/lumivane (or build/src/main/lumivane); RUNS to 3.
#
# The world is bench/shell_startup.sh's (world_report_start in
# bench/world.sh): an Xvfb of 1280x1024, a session bus, a temporary HOME whose
# .asoundrc makes "default" alsa-lib's null device and a temporary
# XDG_DATA_HOME. From the moment the top-level window of the
# program (by _NET_WM_PID) is viewable, a grid of 5 x 5 points over it is
# read with XGetImage every few milliseconds; each change of the grid's
# colours is printed with its time since the mapping, up to the first frame
# with three colours or more (the page's view drawn: panels and text on the
# surface). The page's surface is #0f1117: a start without a flash shows
# nothing lighter before that frame.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/bench/world.sh"

world_report_args 3 "$@"
world_report_start

PYTHONPATH="$root/bench" python3 - "$program" "$runs" "$work" <<'PY'
import os, subprocess, sys, time

import benchlib

program, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SURFACE = benchlib.SURFACE
LIMIT_S = 60.0
GRID = 5


def luminance(rgb):
    return 0.2126 * (rgb >> 16 & 0xFF) + 0.7152 * (rgb >> 8 & 0xFF) + 0.0722 * (rgb & 0xFF)


try:
    display = benchlib.XDisplay()
except RuntimeError as error:
    print(f"first_frames: {error}")
    sys.exit(0)


def one_run():
    """[(ms since mapping, sorted colours of the grid)] at each change, or an error text."""
    with open(os.path.join(work, "program.log"), "ab") as log:
        started = time.monotonic()
        process = subprocess.Popen([program], stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        target, mapped = None, None
        while target is None:
            if process.poll() is not None:
                return f"the program ended ({process.returncode}) before its window was mapped"
            if time.monotonic() - started > LIMIT_S:
                return "no window within the limit"
            target = display.window_of(process.pid)
            if target is None:
                time.sleep(0.002)
        mapped = time.monotonic()
        window, width, height = target
        points = [((2 * i + 1) * width // (2 * GRID), (2 * j + 1) * height // (2 * GRID))
                  for j in range(GRID) for i in range(GRID)]
        changes, last = [], None
        while time.monotonic() - mapped < LIMIT_S:
            colours = []
            for x, y in points:
                value = display.pixel(window, x, y)
                if value is not None:
                    colours.append(value)
            seen = tuple(sorted(set(colours)))
            if seen and seen != last:
                changes.append(((time.monotonic() - mapped) * 1000.0, seen))
                last = seen
                if len(seen) >= 3:
                    return changes
            time.sleep(0.002)
        return "the page drew no view within the limit"
    finally:
        benchlib.stop_tree(process)


print(f"program: {program}")
print(f"colours of a {GRID}x{GRID} grid over the window, at each change, from its mapping to the page's view")
for run in range(runs):
    # Each run is a first start: a fresh data home, so the same page (the
    # safety notice) is drawn every time.
    data = os.path.join(work, f"data{run}")
    os.makedirs(data)
    os.environ["XDG_DATA_HOME"] = data
    result = one_run()
    print()
    if isinstance(result, str):
        print(f"run {run + 1}: not measured: {result}")
        continue
    print(f"run {run + 1}:")
    for ms, seen in result:
        mark = "  lighter than the surface" if any(luminance(v) > luminance(SURFACE) for v in seen) else ""
        print(f"  {ms:8.1f} ms  " + " ".join(f"#{v:06x}" for v in seen[:6])
              + (" ..." if len(seen) > 6 else "") + mark)
PY
exit 0
