"""The program against the bare WebKitGTK window (window_baseline), side by
side in one run. Started by bench/window_vs_baseline.sh, which builds both and
sets up the world (Xvfb, session bus, HOME with the ALSA test sink as
"default", the program's data home with the safety notice accepted and the
tour done); see there for the knobs.

Figures, each a median over alternating runs of the two:
- first paint: exec to the first frame the X server holds with the page's
  surface colour (#0f1117) at the window's centre, and to the first frame
  with the page's content drawn on it (the window's centre column mostly
  surface, with at least a line of something else: the main view for the
  program, whatever the page shows without a bridge for the baseline);
- round trip page -> process -> page, timed in page script under WebDriver
  with the subject's window focused:
  `get_status` through the page bridge for the program, a script message the
  baseline echoes for the baseline, in batches (per-call time = batch time /
  calls, since WebKit's performance.now() is coarse), median and 99th
  percentile over the batches;
- endurance, both running at once with another window holding the focus:
  PSS of the process and every process under it 10 s after the first paint,
  CPU of all of them over the next 60 s (tone playing, detection polling), PSS
  again after the endurance time.
"""

import http.client
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402

SURFACE = benchlib.SURFACE
LIMIT_S = 60.0
GOALS = {"first paint": (1.15, 600.0), "pss": (1.10, 180.0), "rtt median": (1.2, 0.35), "rtt p99": (None, 3.0)}


def arguments():
    program, baseline, dist, work = sys.argv[1:5]
    return {
        "program": program, "baseline": baseline, "dist": dist, "work": work,
        "rounds": int(os.environ.get("LUMIVANE_BENCH_ROUNDS", "5")),
        "rtt_rounds": int(os.environ.get("LUMIVANE_BENCH_RTT_ROUNDS", "5")),
        "endurance": float(os.environ.get("LUMIVANE_BENCH_ENDURANCE_SECONDS", "600")),
        "cpu_window": float(os.environ.get("LUMIVANE_BENCH_CPU_SECONDS", "60")),
        "snapshots": os.environ.get("LUMIVANE_BENCH_SNAPSHOTS"),
        "steps": os.environ.get("LUMIVANE_BENCH_STEPS", "paint,rtt,endurance").split(","),
    }


class Subject:
    """One of the programs: how to start it, what to call it, and whether its
    page draws content beyond the surface."""

    def __init__(self, name, argv, env, has_content=True):
        self.name, self.argv, self.env, self.has_content = name, argv, env, has_content


# ---- first paint -----------------------------------------------------------

def write_snapshot(display, window, width, height, path):
    values = display.pixels(window, 0, 0, width, height)
    if values is None:
        return
    with open(path, "wb") as f:
        f.write(f"P6 {width} {height} 255\n".encode())
        f.write(bytes(b for v in values for b in ((v >> 16) & 255, (v >> 8) & 255, v & 255)))


def content_drawn(column):
    surface = sum(1 for v in column if v == SURFACE)
    return surface * 2 >= len(column) and len(column) - surface >= 12


def first_paint(display, subject, work, snapshot=None):
    """{'mapped', 'web process', 'surface', 'content': ms after exec, 'lines': [(ms, line)]} or an error text."""
    lines = []
    started = time.monotonic()
    process = subprocess.Popen(subject.argv, env=subject.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)

    def read_lines():
        for raw in process.stdout:
            lines.append(((time.monotonic() - started) * 1000.0, raw.decode(errors="replace").rstrip()))

    reader = threading.Thread(target=read_lines, daemon=True)
    reader.start()
    marks, target = {}, None
    try:
        while time.monotonic() - started < LIMIT_S:
            if process.poll() is not None:
                return f"{subject.name} ended ({process.returncode}) before its first paint"
            now_ms = (time.monotonic() - started) * 1000.0
            if "web process" not in marks and any(
                    (benchlib.process_name(p) or "").startswith("WebKitWebProc") for p in benchlib.descendants(process.pid)):
                marks["web process"] = now_ms
            if target is None:
                target = display.window_of(process.pid)
                if target is not None:
                    marks["mapped"] = now_ms
            if target is not None:
                window, width, height = target
                if "surface" not in marks and display.pixel(window, width // 2, height // 2) == SURFACE:
                    marks["surface"] = now_ms
                if "surface" in marks and not subject.has_content:
                    break
                if "surface" in marks:
                    column = display.pixels(window, width // 2, 0, 1, height)
                    if column and content_drawn(column):
                        marks["content"] = (time.monotonic() - started) * 1000.0
                        if snapshot:
                            write_snapshot(display, window, width, height, snapshot)
                        break
            time.sleep(0.002)
        if ("content" if subject.has_content else "surface") not in marks:
            return f"{subject.name}: no first paint within {LIMIT_S:.0f} s"
        # The page's scripts and styles are in; memory of this process alone
        # (PSS splits shared pages among every process mapping them).
        time.sleep(10.0)
        marks["memory"] = benchlib.tree_memory(process.pid)
        marks["mappings"] = {name: benchlib.largest_mappings(pid, 6) for name, pid in
                             [("own", process.pid)] + [(benchlib.process_name(c), c) for c in
                                                       benchlib.descendants(process.pid)]}
        marks["lines"] = list(lines)
        return marks
    finally:
        benchlib.stop_tree(process)
        reader.join(timeout=5)


# ---- WebDriver and the round trip -------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, env, log):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env, stdout=log,
                                        stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
        self.session = None
        for _ in range(500):
            try:
                if self.request("GET", "/status").get("value", {}).get("ready"):
                    return
            except OSError:
                pass
            time.sleep(0.02)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=900):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=None if body is None else json.dumps(body),
                               headers={"Content-Type": "application/json"})
            answer = json.loads(connection.getresponse().read() or b"{}")
        finally:
            connection.close()
        if isinstance(answer.get("value"), dict) and "error" in answer["value"]:
            raise RuntimeError(f"WebDriver {path}: {answer['value'].get('message')}")
        return answer

    def start(self, binary, args):
        answer = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}})
        self.session = answer["value"]["sessionId"]
        self.request("POST", f"/session/{self.session}/timeouts", {"script": 900_000})

    def execute_async(self, script, args=()):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": script, "args": list(args)})["value"]

    def close(self):
        try:
            if self.session:
                self.request("DELETE", f"/session/{self.session}", timeout=20)
        except (OSError, RuntimeError):
            pass
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


READY = r"""
const done = arguments[arguments.length - 1];
const ready = () => document.readyState === "complete" &&
  (window.__LUMIVANE_IPC__ !== undefined || (window.webkit && window.webkit.messageHandlers.echo));
const wait = () => ready() ? setTimeout(() => done(true), 3000) : setTimeout(wait, 50);
wait();
"""

ROUND_TRIP = r"""
const [batches, perBatch, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const bridge = window.__LUMIVANE_IPC__;
let call;
if (bridge) {
  call = () => bridge.invoke("get_status", {});
} else {
  // The same page-side work as the bridge: JSON text out, parsed when it comes back.
  const channel = window.webkit.messageHandlers.echo;
  call = () => channel.postMessage(JSON.stringify({cmd: "get_status", args: {}, key: "k"})).then(JSON.parse);
}
(async () => {
  for (let i = 0; i < 300; i++) await call();
  const perCall = [];
  for (let b = 0; b < batches; b++) {
    const start = performance.now();
    for (let i = 0; i < perBatch; i++) await call();
    perCall.push((performance.now() - start) / perBatch);
  }
  let step = 0;
  for (let i = 0, last = performance.now(); i < 1e6 && step === 0; i++) {
    const now = performance.now();
    if (now !== last) step = now - last;
  }
  done({perCall, clockStep: step, focused: document.hasFocus()});
})().catch((error) => done({error: String(error)}));
"""


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def focus_subject_window():
    """Gives the subject's window the input focus, as a user has it while
    using the page: the page's endless indicators run only then."""
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^LumiVane( baseline)?$",
                    "windowfocus", "--sync"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    time.sleep(1.0)  # the page hears of the focus and settles


def round_trip(subject, args, work):
    """(median ms, p99 ms, clock step ms) of one run under WebDriver, or an error text."""
    with open(os.path.join(work, f"{subject.name}-driver.log"), "ab") as log:
        driver = WebDriver(subject.env, log)
        try:
            # The driver passes the arguments as given: the flag is ours to add.
            driver.start(subject.argv[0], subject.argv[1:] + ["--automation"])
            driver.execute_async(READY)
            focus_subject_window()
            result = driver.execute_async(ROUND_TRIP, [args["batches"], args["per_batch"]])
        except (OSError, RuntimeError) as error:
            return f"{subject.name}: {error}"
        finally:
            driver.close()
    if "error" in result:
        return f"{subject.name}: {result['error']}"
    per_call = result["perCall"]
    return statistics.median(per_call), percentile(per_call, 0.99), result["clockStep"], result.get("focused")


# ---- endurance ---------------------------------------------------------------

class Running:
    """A subject started directly, painted, and measured over time."""

    def __init__(self, display, subject, work):
        self.subject = subject
        self.log = open(os.path.join(work, f"{subject.name}-endurance.log"), "wb")
        self.process = subprocess.Popen(subject.argv, env=subject.env, stdout=self.log, stderr=self.log,
                                        stdin=subprocess.DEVNULL)
        started = time.monotonic()
        while time.monotonic() - started < LIMIT_S:
            target = display.window_of(self.process.pid)
            if target is not None:
                window, width, height = target
                column = display.pixels(window, width // 2, 0, 1, height)
                if column and content_drawn(column):
                    self.painted = time.monotonic()
                    self.window = window
                    return
            time.sleep(0.01)
        raise RuntimeError(f"{subject.name}: no first paint within {LIMIT_S:.0f} s")

    def stop(self):
        benchlib.stop_tree(self.process)
        self.log.close()


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def total_pss_mib(usage):
    return sum(pss for _, pss in usage.values()) / 1024.0


def focus_other_window():
    """A window of the user's work, holding the focus; the caller ends it."""
    other = subprocess.Popen(["xev", "-geometry", "900x700+0+0", "-name", "work"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^work$", "windowfocus", "--sync"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    return other


def endurance(display, subject, args):
    """One subject alone, with another window focused: memory 10 s after the
    first paint and at the end, CPU over the CPU window that starts at 10 s."""
    running = Running(display, subject, args["work"])
    other = focus_other_window()
    try:
        sleep_until(running.painted + 10.0)
        result = {"early": benchlib.tree_memory(running.process.pid)}
        cpu_start = time.monotonic()
        old_processes, old_threads = benchlib.tree_cpu(running.process.pid)
        sleep_until(cpu_start + args["cpu_window"])
        processes, threads = benchlib.tree_cpu(running.process.pid)
        elapsed = time.monotonic() - cpu_start
        result["cpu_share"] = 100.0 * sum(v - old_processes.get(k, 0.0) for k, v in processes.items()) / elapsed
        result["cpu_threads"] = {k: v - old_threads.get(k, 0.0) for k, v in threads.items()}
        sleep_until(running.painted + args["endurance"])
        result["late"] = benchlib.tree_memory(running.process.pid)
        result["alive"] = running.process.poll() is None
        return result
    finally:
        other.terminate()
        other.wait()
        running.stop()


# ---- report -------------------------------------------------------------------

def verdict(kind, ours, theirs):
    ratio_goal, bound = GOALS[kind]
    ratio = ours / theirs if theirs else float("inf")
    met = ours <= bound and (ratio_goal is None or ratio <= ratio_goal)
    goal = f"<= {bound:g}" + (f", <= {ratio_goal:g}x" if ratio_goal else "")
    return ratio, goal, "met" if met else "NOT met"


def row(label, ours, theirs, unit, kind=None):
    if ours is None or theirs is None:
        print(f"  {label:<34} not measured")
        return
    if kind:
        ratio, goal, state = verdict(kind, ours, theirs)
        print(f"  {label:<34} {ours:>9.3f} {theirs:>9.3f} {unit:<4} {ratio:>6.2f}x   goal {goal} {unit}: {state}")
    else:
        ratio = ours / theirs if theirs else float("inf")
        print(f"  {label:<34} {ours:>9.3f} {theirs:>9.3f} {unit:<4} {ratio:>6.2f}x")


def start_up_lines(lines):
    """{line without its date and time: ms after exec}, the program's own lines in their order."""
    found = {}
    for moment, line in lines:
        text = re.sub(r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]", "", line)
        if text != line and text not in found:
            found[text] = moment
    return found


def median_of(runs, key):
    values = [r[key] for r in runs if isinstance(r, dict) and key in r]
    return statistics.median(values) if values else None


def report_memory(paints):
    """PSS 10 s after the first paint, from the first-paint runs (each subject alone)."""
    early = {n: [total_pss_mib(r["memory"]) for r in runs if isinstance(r, dict)] for n, runs in paints.items()}
    if not all(early.values()):
        return
    row("PSS 10 s after first paint MiB", statistics.median(early["program"]),
        statistics.median(early["baseline"]), "MiB", "pss")
    if early.get("trivial page"):
        print(f"  {'':<34} (the bare window with a trivial page: {statistics.median(early['trivial page']):.1f} MiB)")
    print("\nmemory 10 s after first paint, per process, last run (RSS / PSS MiB):")
    for n in ("program", "baseline"):
        last = [r for r in paints[n] if isinstance(r, dict)][-1]
        parts = ", ".join(f"{name} {rss / 1024:.1f} / {pss / 1024:.1f}"
                          for name, (rss, pss) in sorted(last["memory"].items()))
        print(f"  {n}: {parts}")
    print("largest mappings by PSS (KiB), same run:")
    for n in ("program", "baseline"):
        last = [r for r in paints[n] if isinstance(r, dict)][-1]
        for process, mappings in last["mappings"].items():
            print(f"  {n} / {process}: " + ", ".join(f"{os.path.basename(m)} {kib}" for kib, m in mappings))
    print()


def report_endurance(lasting, args):
    early = {n: total_pss_mib(lasting[n]["early"]) for n in lasting}
    late = {n: total_pss_mib(lasting[n]["late"]) for n in lasting}
    row(f"PSS after {args['endurance']:.0f} s MiB", late["program"], late["baseline"], "MiB", "pss")
    for n in ("program", "baseline"):
        growth = 100.0 * (late[n] - early[n]) / early[n]
        state = "met" if growth <= 5.0 else "NOT met"
        print(f"  {n}: PSS {early[n]:.1f} MiB at 10 s, {late[n]:.1f} MiB at {args['endurance']:.0f} s: "
              f"{growth:+.1f} % (goal <= 5 %: {state})" + ("" if lasting[n]["alive"] else "; the process had ended"))
    cpu = lasting["program"]["cpu_share"]
    print(f"  CPU over {args['cpu_window']:.0f} s, % of one core: program {cpu:.2f} "
          f"(goal <= 2: {'met' if cpu <= 2.0 else 'NOT met'}), baseline {lasting['baseline']['cpu_share']:.2f}")
    print("threads by CPU over the CPU window (ms, those above 10):")
    for n in ("program", "baseline"):
        busy = sorted(((s, k) for k, s in lasting[n]["cpu_threads"].items() if s > 0.01), reverse=True)
        print(f"  {n}: " + ", ".join(f"{k[0]}/{k[1]} {s * 1000:.0f}" for s, k in busy))


def main():
    args = arguments()
    args.update(batches=int(os.environ.get("LUMIVANE_BENCH_BATCHES", "200")),
                per_batch=int(os.environ.get("LUMIVANE_BENCH_PER_BATCH", "100")))
    work = args["work"]
    base_env = dict(os.environ)
    program = Subject("program", [args["program"]], dict(base_env, XDG_DATA_HOME=os.path.join(work, "program-data")))
    baseline = Subject("baseline", [args["baseline"], args["dist"]],
                       dict(base_env, XDG_DATA_HOME=os.path.join(work, "baseline-data")))
    subjects = [program, baseline]
    # The bare window with a page of nothing but its surface colour: what
    # WebKit itself takes, before any of the page's styles and scripts.
    floor = Subject("trivial page", [args["baseline"], os.path.join(work, "trivial")],
                    dict(base_env, XDG_DATA_HOME=os.path.join(work, "baseline-data")), has_content=False)
    display = benchlib.XDisplay()

    print(f"program:  {args['program']}\nbaseline: {args['baseline']} {args['dist']}")
    print(f"rounds: {args['rounds']} first-paint, {args['rtt_rounds']} round-trip (alternating, after one warm-up "
          f"each); endurance {args['endurance']:.0f} s with CPU over {args['cpu_window']:.0f} s")

    painted = subjects + [floor]
    paints = {s.name: [] for s in painted}
    for s in painted if "paint" in args["steps"] else []:
        first_paint(display, s, work)  # warm-up: disk caches, the bus's accessibility services
    for i in range(args["rounds"] if "paint" in args["steps"] else 0):
        for s in painted:
            snapshot = (os.path.join(args["snapshots"], f"{s.name}-{i}.ppm") if args["snapshots"] else None)
            paints[s.name].append(first_paint(display, s, work, snapshot))
    errors = [r for runs in paints.values() for r in runs if isinstance(r, str)]

    trips = {s.name: [] for s in subjects}
    for _ in range(args["rtt_rounds"] if "rtt" in args["steps"] else 0):
        for s in subjects:
            trips[s.name].append(round_trip(s, args, work))
    errors += [r for runs in trips.values() for r in runs if isinstance(r, str)]

    lasting = ({s.name: endurance(display, s, args) for s in subjects} if "endurance" in args["steps"] else None)

    print()
    print(f"  {'':<34} {'program':>9} {'baseline':>9} {'':<4} {'ratio':>7}")
    for key in ("web process", "mapped", "surface"):
        row(f"exec -> {key} ms", median_of(paints["program"], key), median_of(paints["baseline"], key), "ms")
    trivial = median_of(paints["trivial page"], "surface")
    if trivial is not None:
        print(f"  {'':<34} (the bare window with a trivial page: surface at {trivial:.0f} ms)")
    row("exec -> first paint (content) ms", median_of(paints["program"], "content"),
        median_of(paints["baseline"], "content"), "ms", "first paint")

    def trip(name, index):
        values = [t[index] for t in trips[name] if isinstance(t, tuple)]
        return statistics.median(values) if values else None

    row("round trip median ms", trip("program", 0), trip("baseline", 0), "ms", "rtt median")
    row("round trip p99 ms", trip("program", 1), trip("baseline", 1), "ms", "rtt p99")
    for name in trips:
        medians = ", ".join(f"{t[0]:.3f}" for t in trips[name] if isinstance(t, tuple))
        focused = sum(1 for t in trips[name] if isinstance(t, tuple) and t[3])
        print(f"  {'':<34} {name} medians by run: {medians} (window focused in {focused})")
    steps = sorted({round(t[2], 4) for runs in trips.values() for t in runs if isinstance(t, tuple)})
    print(f"  {'':<34} ({args['per_batch']} calls a batch, {args['batches']} batches a run; "
          f"performance.now() step {steps} ms)")

    report_memory(paints)
    if lasting:
        report_endurance(lasting, args)

    print("\nprogram start-up lines, median ms after exec:")
    timelines = [start_up_lines(r["lines"]) for r in paints["program"] if isinstance(r, dict)]
    for text in (timelines[0] if timelines else {}):
        moments = [t[text] for t in timelines if text in t]
        print(f"  {statistics.median(moments):7.0f}  {text[:110]}")
    if errors:
        print(f"\n{len(errors)} run(s) failed; first: {errors[0]}")


if __name__ == "__main__":
    main()
