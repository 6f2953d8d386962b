import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import type { AudioStatus, SessionInfo } from "../../../../ui/src/lib/records";
import { currentToasts, dismissToast } from "../../../../ui/src/toasts/store";
import { TrayView } from "../../../../ui/src/views/tray/TrayView";
import { fake, type Pending } from "../../support/fake-native";
import { CODING_STATUS } from "../../support/statuses";

vi.mock("../../../../ui/src/lib/native", async () => (await import("../../support/fake-native")).nativeModule);

const BREAK_TEXT = "Break required — 90 min session limit reached. Please take a 10-min break.";

const CODING: AudioStatus = CODING_STATUS;

function session(breakRequired = false): SessionInfo {
  return { session_active: !breakRequired, elapsed_seconds: 30, remaining_seconds: 5370, break_required: breakRequired };
}

// What get_status answers; tests change it and let the poll bring it.
let current: AudioStatus;
function setStatus(change: Partial<AudioStatus>): void {
  current = { ...CODING, ...change };
}

let log: MockInstance<typeof console.log>;
let error: MockInstance<typeof console.error>;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  for (const toast of currentToasts()) dismissToast(toast.id);
  log = vi.spyOn(console, "log").mockImplementation(() => undefined);
  error = vi.spyOn(console, "error").mockImplementation(() => undefined);
  current = { ...CODING };
  fake
    .reply("ping_audio", "default at 48000 Hz / 2 ch")
    .reply("get_status", () => ({ ...current }))
    .reply("detect_context", { context_type: "Coding" })
    .reply("tick_session", session())
    .reply("toggle_playback", true)
    .reply("set_volume", null)
    .reply("set_manual_override", ({ contextType }: Record<string, unknown>) => String(contextType))
    .reply("resume_auto_detect", "auto");
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function advance(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount() {
  const view = render(<TrayView />);
  await advance(0);
  return view;
}

/** Lets the poll bring the status set by the test. */
async function nextPoll(): Promise<void> {
  await advance(3000);
}

function toasts() {
  return currentToasts().map(({ prefix, message, level }) => ({ prefix, message, level }));
}

const commands = () => fake.calls.map((call) => call.cmd);
const playButton = () => screen.getByRole("button", { name: /Play|Pause|Error/ });
const modeSelect = () => screen.getByLabelText("Mode") as HTMLSelectElement;
const volumeSlider = () => screen.getByRole("slider", { name: "Volume" }) as HTMLInputElement;
const beatDetail = () => screen.queryByRole("region", { name: "Beat detail" });
const contextCard = () => screen.getByRole("region", { name: "Current context" });

describe("mount sequence", () => {
  it("sends ping, status and the first detection at once, without waiting for answers", async () => {
    const held = ["ping_audio", "get_status", "detect_context"].map((cmd) => fake.hold(cmd));
    render(<TrayView />);
    expect(commands()).toEqual(["ping_audio", "get_status", "detect_context"]);
    await act(async () => {
      held[0][0].resolve("default at 48000 Hz / 2 ch");
      held[1][0].resolve({ ...CODING });
      held[2][0].resolve({});
    });
    expect(log).toHaveBeenCalledWith("[lumivane:transport] ping_audio →", "default at 48000 Hz / 2 ch");
    expect(screen.getByText("Coding")).toBeTruthy();
    expect(toasts()).toEqual([]);
  });

  it.each([
    ["answers", (detection: Pending) => detection.resolve({ context_type: "Coding" })],
    ["fails", (detection: Pending) => detection.reject("IPC call detect_context timed out")],
  ])(
    "reads the status again once the first detection %s, so the tone it started shows as Pause at once",
    async (_, settleDetection) => {
      const detections = fake.hold("detect_context");
      render(<TrayView />);
      await advance(0);
      expect(playButton().textContent).toBe("Play");

      // The first run's tone: the first detection builds the engine.
      setStatus({ is_playing: true, transport_state: "playing" });
      await act(async () => settleDetection(detections[0]));
      await advance(0);
      // Then the session tick that playing starts.
      expect(commands()).toEqual(["ping_audio", "get_status", "detect_context", "get_status", "tick_session"]);
      expect(playButton().textContent).toBe("Pause");
    },
  );

  it("reports a failed ping with the first 120 characters of the error in a toast", async () => {
    const text = "No output device found. ".padEnd(150, "x");
    fake.fail("ping_audio", text);
    await mount();
    expect(error).toHaveBeenCalledWith("[lumivane:transport] ping_audio FAILED:", text);
    expect(toasts()).toEqual([
      { prefix: "lumivane:transport", message: `Audio engine offline: ${text.slice(0, 120)}`, level: "error" },
    ]);
  });

  it("reports a failed first detection with its whole text", async () => {
    fake.fail("detect_context", "probe failed");
    await mount();
    expect(error).toHaveBeenCalledWith("[lumivane:audio] detect_context failed:", "probe failed");
    expect(toasts()).toEqual([{ prefix: "lumivane:audio", message: "probe failed", level: "error" }]);
  });
});

describe("detection poll", () => {
  it("detects and refreshes every 3000 ms, the refresh sent before detection answers", async () => {
    await mount();
    const detections = fake.hold("detect_context");
    fake.calls.length = 0;
    await advance(2999);
    expect(commands()).toEqual([]);
    await advance(1);
    expect(commands()).toEqual(["detect_context", "get_status"]);
    expect(detections).toHaveLength(1);
    // Ten more periods, ten more pairs; the view never reads the stored interval.
    await advance(30_000);
    expect(fake.callsOf("detect_context")).toHaveLength(11);
    expect(fake.callsOf("get_status")).toHaveLength(11);
    expect(fake.callsOf("get_prefs")).toEqual([]);
  });

  it("logs failed detections and refreshes without a toast, keeps the last status and never stops", async () => {
    await mount();
    fake.fail("detect_context", "busy").fail("get_status", "gone");
    await nextPoll();
    await nextPoll();
    expect(error).toHaveBeenCalledWith("[lumivane:audio] detect_context poll failed:", "busy");
    expect(error).toHaveBeenCalledWith("Failed to get status:", "gone");
    expect(toasts()).toEqual([]);
    expect(screen.getByText("Coding")).toBeTruthy();

    fake.reply("detect_context", {}).reply("get_status", () => ({ ...current }));
    setStatus({ context_type: "Writing" });
    await nextPoll();
    expect(screen.getByText("Writing")).toBeTruthy();
  });

  it("stops when the view is left", async () => {
    const view = await mount();
    view.unmount();
    fake.calls.length = 0;
    await advance(60_000);
    expect(commands()).toEqual([]);
  });
});

describe("selected mode", () => {
  it.each([
    // [what the status reports, what the selector shows, whether it is one of its own entries]
    ["an override made elsewhere", "SleepPrep", "🌙 Sleep", true],
    ["an override the selector has no entry for", "Meeting", "📞 Meeting", false],
    ["an override word the selector has no entry for", "video", "📺 Watching", false],
  ])("shows %s (%s) as %s", async (_, override, text, ownEntry) => {
    setStatus({ manual_override: override, auto_detect_enabled: false });
    await mount();
    const selected = modeSelect().selectedOptions[0];
    expect(selected.textContent).toBe(text);
    expect(selected.disabled).toBe(!ownEntry);
    expect(modeSelect().options).toHaveLength(ownEntry ? 9 : 10);
  });

  it("keeps the mode the view chose while the override lasts, and follows the program after", async () => {
    await mount();
    fireEvent.change(modeSelect(), { target: { value: "coding" } });
    setStatus({ manual_override: "Coding", auto_detect_enabled: false });
    await advance(0);
    expect(modeSelect().value).toBe("coding");

    // The program reports another override: the view's own choice still stands.
    setStatus({ manual_override: "Writing", auto_detect_enabled: false });
    await nextPoll();
    expect(modeSelect().value).toBe("coding");

    // Cleared without the view.
    setStatus({});
    await nextPoll();
    expect(modeSelect().value).toBe("auto");

    // Detection off with no override gives the empty text, shown as a blank entry.
    setStatus({ auto_detect_enabled: false });
    await nextPoll();
    expect(modeSelect().selectedOptions[0].textContent).toBe("—");
  });
});

describe("session tick", () => {
  it("ticks at once when playing starts, every 30 s while it lasts, and again at once after a pause", async () => {
    await mount();
    expect(fake.callsOf("tick_session")).toHaveLength(0);

    setStatus({ is_playing: true, transport_state: "playing" });
    await nextPoll();
    expect(fake.callsOf("tick_session")).toHaveLength(1);
    await advance(29_999);
    expect(fake.callsOf("tick_session")).toHaveLength(1);
    await advance(1);
    expect(fake.callsOf("tick_session")).toHaveLength(2);

    setStatus({ is_playing: true, is_paused: true, transport_state: "paused" });
    await nextPoll();
    await advance(90_000);
    expect(fake.callsOf("tick_session")).toHaveLength(2);

    setStatus({ is_playing: true, transport_state: "playing" });
    await nextPoll();
    expect(fake.callsOf("tick_session")).toHaveLength(3);
  });

  it("raises the break toast on every tick that answers break_required, and ignores failed ticks", async () => {
    fake.fail("tick_session", "no safety state");
    setStatus({ is_playing: true, transport_state: "playing" });
    await mount();
    expect(fake.callsOf("tick_session")).toHaveLength(1);
    expect(toasts()).toEqual([]);

    fake.reply("tick_session", session(true));
    // Each toast lives 6 s, so every tick's own toast is the one up.
    const ids: number[] = [];
    for (let tick = 0; tick < 3; tick++) {
      await advance(30_000);
      expect(toasts()).toEqual([{ prefix: "lumivane:audio", message: BREAK_TEXT, level: "warning" }]);
      ids.push(currentToasts()[0].id);
    }
    expect(new Set(ids).size).toBe(3);
    expect(fake.callsOf("tick_session")).toHaveLength(4);
  });

  it("stops when the view is left and ticks at once when it is shown again while playing", async () => {
    setStatus({ is_playing: true, transport_state: "playing" });
    const view = await mount();
    view.unmount();
    await advance(120_000);
    expect(fake.callsOf("tick_session")).toHaveLength(1);

    render(<TrayView />);
    await advance(0);
    expect(fake.callsOf("tick_session")).toHaveLength(2);
  });
});

describe("play button", () => {
  it.each([
    // transport, playing, name, disabled, tooltip
    ["idle", false, "Play", false, "No beat profile. Select a context mode below."],
    ["ready", false, "Play", false, undefined],
    ["paused", false, "Play", false, undefined],
    ["playing", true, "Pause", false, undefined],
    ["error", false, "⚠ Error", true, "Failed to start audio: no device"],
  ] as const)("transport %s, playing %s: %s", async (transport, playing, name, disabled, tooltip) => {
    setStatus({
      transport_state: transport,
      is_playing: playing,
      audio_error: transport === "error" ? "Failed to start audio: no device" : null,
    });
    await mount();
    const button = playButton();
    expect(button.textContent).toBe(name);
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    expect(button.getAttribute("title") ?? undefined).toBe(tooltip);
    // The primary look while sound runs, the secondary one otherwise.
    expect(button.className.includes("bg-plume-600")).toBe(playing);
  });

  it("toggles with the answer, logs it and refreshes the status at once", async () => {
    await mount();
    const refreshes = fake.callsOf("get_status").length;
    const toggleTo = (playing: boolean) => () => {
      setStatus({ is_playing: playing, transport_state: playing ? "playing" : "ready" });
      return playing;
    };
    fake.reply("toggle_playback", toggleTo(true));
    fireEvent.click(playButton());
    await advance(0);
    expect(playButton().textContent).toBe("Pause");
    expect(log).toHaveBeenCalledWith("[lumivane:transport] toggle_playback →", "playing");
    const sent = commands();
    expect(sent[sent.indexOf("toggle_playback") + 1]).toBe("get_status");

    fake.reply("toggle_playback", toggleTo(false));
    fireEvent.click(playButton());
    await advance(0);
    expect(playButton().textContent).toBe("Play");
    expect(log).toHaveBeenCalledWith("[lumivane:transport] toggle_playback →", "paused");
    expect(fake.callsOf("get_status")).toHaveLength(refreshes + 2);
  });

  it("a refresh after the toggle shows what the program then reports", async () => {
    await mount();
    // The program answers the toggle, but its status says the player went into error.
    fake.reply("toggle_playback", () => {
      setStatus({ transport_state: "error", audio_error: "device gone" });
      return true;
    });
    fireEvent.click(playButton());
    await advance(0);
    expect(playButton().textContent).toBe("⚠ Error");
  });

  it("reports a failed toggle with the first 200 characters of the error", async () => {
    const text = "Failed to start audio: ".padEnd(260, "y");
    fake.fail("toggle_playback", text);
    await mount();
    fireEvent.click(playButton());
    await advance(0);
    expect(error).toHaveBeenCalledWith("[lumivane:transport] toggle_playback failed:", text);
    expect(toasts()).toEqual([{ prefix: "lumivane:transport", message: text.slice(0, 200), level: "error" }]);
  });
});

describe("volume slider", () => {
  it.each([
    [0.025, "10%"],
    [0.1, "40%"],
    [0.25, "100%"],
    [null, "0%"],
  ])("shows %s as %s", async (volume, text) => {
    setStatus({ volume });
    await mount();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("sends each step to set_volume and then refreshes", async () => {
    await mount();
    fake.calls.length = 0;
    setStatus({ volume: 0.1 });
    fireEvent.change(volumeSlider(), { target: { value: "0.1" } });
    await advance(0);
    expect(fake.calls).toEqual([
      { cmd: "set_volume", args: { volume: 0.1 } },
      { cmd: "get_status", args: {} },
    ]);
    expect(screen.getByText("40%")).toBeTruthy();
  });

  it("logs a failed change and refreshes nothing", async () => {
    fake.fail("set_volume", "bad volume");
    await mount();
    fake.calls.length = 0;
    fireEvent.change(volumeSlider(), { target: { value: "0.2" } });
    await advance(0);
    expect(commands()).toEqual(["set_volume"]);
    expect(error).toHaveBeenCalledWith("Volume change failed:", "bad volume");
  });
});

describe("mode selector", () => {
  it("lists the nine entries in order", async () => {
    await mount();
    expect(Array.from(modeSelect().options, (option) => [option.value, option.textContent])).toEqual([
      ["auto", "🔄 Auto-Detect"],
      ["coding", "💻 Coding"],
      ["writing", "✍️ Writing"],
      ["creative", "🎨 Creative"],
      ["communication", "💬 Chat"],
      ["gaming", "🎮 Gaming"],
      ["relaxation", "🧘 Relax"],
      ["sleep", "🌙 Sleep"],
      ["ambient", "🌿 Ambient"],
    ]);
  });

  it("forces a context, then returns to detection through the entry and through the Auto button", async () => {
    await mount();
    expect(screen.queryByRole("button", { name: "Auto" })).toBeNull();
    fake.calls.length = 0;
    setStatus({ manual_override: "SleepPrep", auto_detect_enabled: false });
    fireEvent.change(modeSelect(), { target: { value: "sleep" } });
    await advance(0);
    expect(fake.calls).toEqual([
      { cmd: "set_manual_override", args: { contextType: "sleep" } },
      { cmd: "get_status", args: {} },
    ]);
    expect(modeSelect().value).toBe("sleep");

    fake.calls.length = 0;
    setStatus({});
    fireEvent.click(screen.getByRole("button", { name: "Auto" }));
    await advance(0);
    expect(commands()).toEqual(["resume_auto_detect", "get_status"]);
    expect(modeSelect().value).toBe("auto");
    expect(screen.queryByRole("button", { name: "Auto" })).toBeNull();

    setStatus({ manual_override: "Gaming", auto_detect_enabled: false });
    fireEvent.change(modeSelect(), { target: { value: "gaming" } });
    await advance(0);
    fake.calls.length = 0;
    setStatus({});
    fireEvent.change(modeSelect(), { target: { value: "auto" } });
    await advance(0);
    expect(commands()).toEqual(["resume_auto_detect", "get_status"]);
  });

  it.each([
    ["set_manual_override", "coding", "Override failed:"],
    ["resume_auto_detect", "auto", "Resume auto failed:"],
  ])("a failed %s is logged and the selector keeps its value", async (cmd, value, line) => {
    setStatus({ manual_override: "Writing", auto_detect_enabled: false });
    fake.fail(cmd, "refused");
    await mount();
    fake.calls.length = 0;
    fireEvent.change(modeSelect(), { target: { value } });
    await advance(0);
    expect(commands()).toEqual([cmd]);
    expect(error).toHaveBeenCalledWith(line, "refused");
    expect(modeSelect().value).toBe("writing");
  });
});

describe("tray events", () => {
  it.each([
    ["Focus", "set_manual_override", { contextType: "coding" }],
    ["Relax", "set_manual_override", { contextType: "relaxation" }],
    ["Creative", "set_manual_override", { contextType: "creative" }],
    ["Sleep", "set_manual_override", { contextType: "sleep" }],
    ["Meeting", "set_manual_override", { contextType: "meeting" }],
    ["Off", "resume_auto_detect", {}],
    ["gaming", "set_manual_override", { contextType: "gaming" }],
    ["Video", "set_manual_override", { contextType: "Video" }],
    ["auto", "resume_auto_detect", {}],
  ])("override-context %s sends %s", async (payload, cmd, args) => {
    await mount();
    fake.calls.length = 0;
    await act(async () => fake.emit("override-context", payload));
    await advance(0);
    expect(fake.calls).toEqual([
      { cmd, args },
      { cmd: "get_status", args: {} },
    ]);
  });

  it("shows the tray's Meeting override in the selector", async () => {
    await mount();
    setStatus({ manual_override: "Meeting", auto_detect_enabled: false });
    await act(async () => fake.emit("override-context", "Meeting"));
    await advance(0);
    expect(modeSelect().selectedOptions[0].textContent).toBe("📞 Meeting");
  });

  it("toggles playback and navigates", async () => {
    await mount();
    fake.reply("toggle_playback", () => {
      setStatus({ is_playing: true, transport_state: "playing" });
      return true;
    });
    await act(async () => fake.emit("tray-toggle"));
    await advance(0);
    expect(fake.callsOf("toggle_playback")).toHaveLength(1);
    expect(playButton().textContent).toBe("Pause");

    await act(async () => fake.emit("navigate", "/settings"));
    expect(window.location.hash).toBe("#/settings");
  });

  it("listens while shown, never to discomfort-stop, and stops listening when left", async () => {
    const view = await mount();
    const events = ["tray-toggle", "override-context", "navigate", "discomfort-stop"];
    expect(events.map((event) => fake.listenerCount(event))).toEqual([1, 1, 1, 0]);
    view.unmount();
    expect(events.map((event) => fake.listenerCount(event))).toEqual([0, 0, 0, 0]);
  });
});

describe("audio error notice", () => {
  it("toasts each new error text once, and again when it returns after clearing", async () => {
    await mount();
    // The error each refresh reports, and whether a toast follows.
    const steps: [string | null, boolean][] = [
      ["Failed to start audio: busy", true],
      ["Failed to start audio: busy", false],
      [null, false],
      ["Failed to start audio: busy", true],
      ["Failed to start audio: gone", true],
      ["", false],
    ];
    for (const [step, [audio_error, toasted]] of steps.entries()) {
      for (const toast of currentToasts()) dismissToast(toast.id);
      // A new title each time, so every refresh brings a changed record.
      setStatus({ audio_error, transport_state: audio_error ? "error" : "ready", window_title: `step ${step}` });
      await nextPoll();
      expect(toasts()).toEqual(toasted ? [{ prefix: "lumivane:audio", message: audio_error, level: "error" }] : []);
      expect(screen.queryByText(`⚠️ ${audio_error}`) !== null).toBe(Boolean(audio_error));
    }
  });
});

describe("layout", () => {
  it("before the first status: Ambient, no app, 10%, Play with the idle tooltip, no detail", async () => {
    fake.hold("get_status");
    await mount();
    const card = contextCard();
    expect(within(card).getByText("🌿")).toBeTruthy();
    expect(within(card).getByText("Ambient")).toBeTruthy();
    expect(within(card).getByText("No app detected")).toBeTruthy();
    expect(screen.getByText("10%")).toBeTruthy();
    expect(Number(volumeSlider().max)).toBe(0.25);
    expect(playButton().textContent).toBe("Play");
    expect(playButton().getAttribute("title")).toBe("No beat profile. Select a context mode below.");
    expect(beatDetail()).toBeNull();
    expect(screen.getByText("LumiVane", { selector: "h1" })).toBeTruthy();
    expect(screen.getByText("Max 25% for safety · Default 10% · Use low volume")).toBeTruthy();
  });

  it.each([
    // context, beat type, beat, title, badge
    ["Coding", "Beta", 15, "Coding", "⚡ 15 Hz Beta"],
    ["Music", "Alpha", 10, "Paused for Audio", null],
    ["Meeting", "Beta", 15, "Paused for Audio", null],
    ["Idle", "Alpha", 10, "Fading Out", null],
    ["Ambient", "None", 0, "Ambient", null],
    ["Relaxation", "Kappa", 10, "Relaxing", "🌊 10 Hz Alpha"],
    ["SleepPrep", "Delta", 2.5, "Sleep Prep", "🌙 2.5 Hz Delta"],
    ["Unheard", "Alpha", null, "Ambient", null],
  ])("%s with %s %s Hz: title %s, badge %s", async (context_type, beat_type, beat_frequency, title, badge) => {
    setStatus({ context_type, beat_type, beat_frequency });
    await mount();
    const card = contextCard();
    expect(within(card).getByRole("heading").textContent).toBe(title);
    expect(within(card).queryByText(/ Hz /)?.textContent ?? null).toBe(badge);
    expect(beatDetail() !== null).toBe(badge !== null);
  });

  it("reads 193, 200 and 208 Hz for carrier 200 and beat 15", async () => {
    await mount();
    const detail = beatDetail()!;
    for (const text of ["Left ear", "Carrier", "Right ear", "193 Hz", "200 Hz", "208 Hz"])
      expect(within(detail).getByText(text)).toBeTruthy();
    expect(within(detail).getByText("Difference: 15 Hz → 13–30 Hz")).toBeTruthy();
  });

  it.each([
    ["code", "main.cpp - Visual Studio Code", "code — main.cpp - Visual Studio Code"],
    ["code", "", "code"],
    ["", "", "No app detected"],
    ["", "notes.txt", "No app detected — notes.txt"],
  ])("subtitle of app %j and title %j", async (app_name, window_title, text) => {
    setStatus({ app_name, window_title });
    await mount();
    expect(within(contextCard()).getByText(text)).toBeTruthy();
  });

  it("transport error: disabled button with the error as tooltip and the red notice", async () => {
    setStatus({ transport_state: "error", audio_error: "Failed to start audio: no device", is_playing: false });
    await mount();
    expect((playButton() as HTMLButtonElement).disabled).toBe(true);
    expect(playButton().getAttribute("title")).toBe("Failed to start audio: no device");
    expect(screen.getByText("⚠️ Failed to start audio: no device")).toBeTruthy();
  });

  it("footer links set the route", async () => {
    await mount();
    for (const [name, hash] of [
      ["Settings", "#/settings"],
      ["Mappings", "#/mappings"],
      ["Account", "#/account"],
    ]) {
      fireEvent.click(screen.getByRole("link", { name }));
      expect(window.location.hash).toBe(hash);
    }
  });
});

describe("scrolling", () => {
  const HINT = "Read and scroll to bottom for beat details";

  function scrollArea(): HTMLElement {
    // The area that holds the context card and scrolls.
    return contextCard().parentElement!;
  }

  function scrollTo(area: HTMLElement, top: number): void {
    Object.defineProperty(area, "scrollHeight", { configurable: true, value: 1000 });
    Object.defineProperty(area, "clientHeight", { configurable: true, value: 400 });
    area.scrollTop = top;
    fireEvent.scroll(area);
  }

  it("shows the hint while playing and near the end, and follows new details to the end", async () => {
    const scrolls = vi.fn();
    HTMLElement.prototype.scrollTo = scrolls as unknown as HTMLElement["scrollTo"];
    try {
      setStatus({ is_playing: true, transport_state: "playing" });
      await mount();
      expect(screen.getByText(HINT)).toBeTruthy();
      expect(scrolls).toHaveBeenLastCalledWith({ top: expect.any(Number), behavior: "smooth" });

      // 1000 − 559 − 400 = 41 px above the end: scrolled away.
      scrollTo(scrollArea(), 559);
      await advance(0);
      expect(screen.queryByText(HINT)).toBeNull();
      scrolls.mockClear();
      setStatus({ is_playing: true, transport_state: "playing", window_title: "other.cpp" });
      await nextPoll();
      expect(scrolls).not.toHaveBeenCalled();

      // 40 px above the end still counts as at the end.
      scrollTo(scrollArea(), 560);
      await advance(0);
      expect(screen.getByText(HINT)).toBeTruthy();
      expect(scrolls).toHaveBeenCalled();
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    }
  });

  it("shows no hint while not playing", async () => {
    await mount();
    expect(screen.queryByText(HINT)).toBeNull();
  });
});

describe("endless indicators", () => {
  it("pulse the activity icon and the scroll hint in steps while playing, and leave the icon still otherwise", async () => {
    await mount();
    const icon = () => contextCard().querySelector("svg") as SVGSVGElement;
    expect(icon().style.opacity).toBe("");

    setStatus({ is_playing: true, transport_state: "playing" });
    await nextPoll();
    const hint = screen.getByText("Read and scroll to bottom for beat details");
    const seen = { icon: new Set<string>(), hint: new Set<string>() };
    for (let step = 0; step < 12; step++) {
      seen.icon.add(icon().style.opacity);
      seen.hint.add(hint.style.opacity);
      await advance(2000 / 12);
    }
    // 1 down to 0.5 and back: seven distinct values a period.
    expect(seen.icon.size).toBe(7);
    expect(seen.hint.size).toBe(7);
    expect(Math.min(...[...seen.icon].map(Number))).toBe(0.5);

    setStatus({ is_playing: false, transport_state: "paused" });
    await nextPoll();
    expect(icon().style.opacity).toBe("");
  });
});

describe("the page's discomfort stops", () => {
  it("refreshes the status at once for each new stop, not for the count it mounts with", async () => {
    setStatus({ is_playing: true, transport_state: "playing" });
    const view = render(<TrayView stopCount={2} />);
    await advance(0);
    // The mount's own reads: one at once, one after the first detection.
    expect(fake.callsOf("get_status")).toHaveLength(2);
    expect(playButton().textContent).toBe("Pause");

    // The stop has been made: the program reports the player paused.
    setStatus({ is_playing: false, is_paused: true, transport_state: "paused" });
    view.rerender(<TrayView stopCount={3} />);
    await advance(0);
    expect(fake.callsOf("get_status")).toHaveLength(3);
    expect(playButton().textContent).toBe("Play");

    // The same count drawn again is no new stop.
    view.rerender(<TrayView stopCount={3} />);
    await advance(0);
    expect(fake.callsOf("get_status")).toHaveLength(3);
  });
});
