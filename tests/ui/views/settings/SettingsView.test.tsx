import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SafetyStatus, UserPrefs } from "../../../../ui/src/lib/records";
import { ToastStack } from "../../../../ui/src/toasts/ToastStack";
import { currentToasts, dismissToast } from "../../../../ui/src/toasts/store";
import { SettingsView } from "../../../../ui/src/views/settings/SettingsView";
import { fake } from "../../support/fake-native";
import { settle } from "../../support/settle";

vi.mock("../../../../ui/src/lib/native", async () => (await import("../../support/fake-native")).nativeModule);

const PREFS: UserPrefs = {
  volume: 0.025,
  carrier_frequency: 200,
  detection_interval_secs: 3,
  auto_start: true,
  minimize_to_tray: true,
  telemetry_opt_in: false,
  safety_warning_accepted: true,
  onboarding_completed: true,
  safety_ack_version: "0.2.14",
};

function safetyStatus(gammaEnabled: boolean): SafetyStatus {
  return {
    acknowledged: true,
    read_and_understood: true,
    no_listed_conditions: true,
    requires_reack: false,
    continuous_play_seconds: 0,
    break_required: false,
    break_remaining_seconds: 0,
    gamma_enabled: gammaEnabled,
    gamma_confirmed: gammaEnabled,
    discomfort_active: false,
    discomfort_remaining_seconds: 0,
  };
}

async function mount(onBack = vi.fn()) {
  render(
    <>
      <ToastStack />
      <SettingsView onBack={onBack} />
    </>,
  );
  await settle();
  return onBack;
}

function toastTexts(): string[] {
  return [...screen.queryAllByRole("alert"), ...screen.queryAllByRole("status")].map((toast) => toast.textContent ?? "");
}

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  for (const toast of currentToasts()) dismissToast(toast.id);
  fake.reply("get_prefs", PREFS).reply("get_safety_status", safetyStatus(false));
  fake.reply("save_pref", null).reply("set_carrier_frequency", null);
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  consoleError.mockRestore();
  vi.useRealTimers();
});

describe("loading", () => {
  it("asks for the preferences and the safety status at once and shows the header and Loading... until they arrive", async () => {
    const prefs = fake.hold("get_prefs");
    render(<SettingsView onBack={vi.fn()} />);
    expect(fake.calls.map((call) => call.cmd)).toEqual(["get_prefs", "get_safety_status"]);
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(screen.getAllByRole("button").map((button) => button.getAttribute("aria-label"))).toEqual(["Back"]);
    expect(screen.queryByRole("slider")).toBeNull();

    prefs[0].resolve(PREFS);
    await settle();
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();
  });

  it("shows a failed read's error with Back and Try again, which reads again until it succeeds", async () => {
    const onBack = vi.fn();
    fake.fail("get_prefs", "database is locked");
    render(<SettingsView onBack={onBack} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    expect(screen.queryByText("Loading...")).toBeNull();
    expect(screen.queryByRole("slider")).toBeNull();
    expect(consoleError).toHaveBeenCalledWith("database is locked");

    // Still locked: the same error again, one more read.
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(fake.callsOf("get_prefs")).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toBe("database is locked");

    // While the next read is on its way, Loading... shows; its answer shows the settings.
    const held = fake.hold("get_prefs");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    held[0].resolve(PREFS);
    await settle();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
    expect(screen.getAllByRole("slider").length).toBeGreaterThan(0);

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("keeps Back while the read has not answered", async () => {
    const onBack = vi.fn();
    fake.hold("get_prefs");
    render(<SettingsView onBack={onBack} />);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("the back button calls the back action", async () => {
    const onBack = await mount();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("shows the sections in order", async () => {
    await mount();
    expect(screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent)).toEqual([
      "Audio",
      "Detection",
      "Behavior",
      "Privacy",
      "Advanced",
      "Safety",
    ]);
  });
});

// One change per control: the text it stores and what the view shows before
// and after a successful save.
interface ControlCase {
  name: string;
  key: string;
  change: () => void;
  text: string;
  before: () => void;
  after: () => void;
}

const slider = (name: string) => screen.getByRole("slider", { name }) as HTMLInputElement;
const toggle = (name: string) => screen.getByRole("switch", { name });
const slide = (name: string, value: string) => () => fireEvent.change(slider(name), { target: { value } });
const shows = (text: string) => () => expect(screen.getByText(text)).toBeTruthy();
const checked = (name: string, on: boolean) => () =>
  expect(toggle(name).getAttribute("aria-checked")).toBe(String(on));

const CONTROL_CASES: ControlCase[] = [
  {
    name: "Default Volume to 0.05",
    key: "volume",
    change: slide("Default Volume", "0.05"),
    text: "0.05",
    before: shows("10%"),
    after: shows("20%"),
  },
  {
    name: "Default Volume to its end",
    key: "volume",
    change: slide("Default Volume", "0.25"),
    text: "0.25",
    before: shows("10%"),
    after: shows("100%"),
  },
  {
    name: "Default Volume to a step of 0.01",
    key: "volume",
    change: slide("Default Volume", "0.1"),
    text: "0.1",
    before: shows("10%"),
    after: shows("40%"),
  },
  {
    name: "Carrier Frequency to 150",
    key: "carrier_frequency",
    change: slide("Carrier Frequency", "150"),
    text: "150",
    before: shows("200 Hz"),
    after: shows("150 Hz"),
  },
  {
    name: "Detection Interval to 12",
    key: "detection_interval_secs",
    change: slide("Detection Interval", "12"),
    text: "12",
    before: shows("Every 3s"),
    after: shows("Every 12s"),
  },
  {
    name: "Auto-start on login off",
    key: "auto_start",
    change: () => fireEvent.click(toggle("Auto-start on login")),
    text: "false",
    before: checked("Auto-start on login", true),
    after: checked("Auto-start on login", false),
  },
  {
    name: "Minimize to system tray off",
    key: "minimize_to_tray",
    change: () => fireEvent.click(toggle("Minimize to system tray")),
    text: "false",
    before: checked("Minimize to system tray", true),
    after: checked("Minimize to system tray", false),
  },
  {
    name: "Usage Telemetry on",
    key: "telemetry_opt_in",
    change: () => fireEvent.click(toggle("Usage Telemetry")),
    text: "true",
    before: checked("Usage Telemetry", false),
    after: checked("Usage Telemetry", true),
  },
];

describe("saving one preference", () => {
  it.each(CONTROL_CASES)("$name stores $text and shows the new value", async ({ key, change, text, before, after }) => {
    await mount();
    before();
    change();
    expect(fake.callsOf("save_pref").map((call) => call.args)).toEqual([{ key, value: text }]);
    await settle();
    after();
    expect(screen.getByText("Saved")).toBeTruthy();
  });

  it.each(CONTROL_CASES)("$name keeps the old value when the save fails", async ({ change, before }) => {
    fake.fail("save_pref", "disk I/O error");
    await mount();
    change();
    await settle();
    before();
    expect(consoleError).toHaveBeenCalledWith("Save failed:", "disk I/O error");
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("a failed slider save draws the slider at its old value again", async () => {
    fake.fail("save_pref", "disk I/O error");
    await mount();
    fireEvent.change(slider("Detection Interval"), { target: { value: "20" } });
    await settle();
    expect(slider("Detection Interval").value).toBe("3");
  });

  it("the carrier also retunes the running sound, and a failure there goes to the console only", async () => {
    fake.fail("set_carrier_frequency", "no engine");
    await mount();
    fireEvent.change(slider("Carrier Frequency"), { target: { value: "321" } });
    expect(fake.callsOf("set_carrier_frequency").map((call) => call.args)).toEqual([{ freq: 321 }]);
    await settle();
    expect(screen.getByText("321 Hz")).toBeTruthy();
    expect(consoleError).toHaveBeenCalledWith(expect.any(String), "no engine");
    expect(toastTexts()).toEqual([]);
  });

  it("a dragged slider sends one save per step without waiting for the answers", async () => {
    const pending = fake.hold("save_pref");
    await mount();
    for (const value of ["4", "5", "6"]) fireEvent.change(slider("Detection Interval"), { target: { value } });
    expect(fake.callsOf("save_pref").map((call) => call.args.value)).toEqual(["4", "5", "6"]);
    for (const answer of pending) answer.resolve(null);
    await settle();
    expect(screen.getByText("Every 6s")).toBeTruthy();
  });
});

describe("the Saved flag", () => {
  const saveInterval = async (value: string) => {
    fireEvent.change(slider("Detection Interval"), { target: { value } });
    await settle();
  };
  const advance = (ms: number) =>
    act(async () => {
      vi.advanceTimersByTime(ms);
    });

  it("shows for 2000 ms after a save", async () => {
    await mount();
    expect(screen.queryByText("Saved")).toBeNull();
    await saveInterval("5");
    await advance(1999);
    expect(screen.getByText("Saved")).toBeTruthy();
    await advance(1);
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("each save starts a timer of its own, which clears the flag whenever it runs out", async () => {
    await mount();
    await saveInterval("5"); // t = 0, its timer runs out at 2000
    await advance(1500);
    await saveInterval("6"); // t = 1500, out at 3500
    await advance(500);
    expect(screen.queryByText("Saved")).toBeNull(); // the first timer cleared it
    await advance(500);
    await saveInterval("7"); // t = 2500, out at 4500
    expect(screen.getByText("Saved")).toBeTruthy();
    await advance(1000);
    expect(screen.queryByText("Saved")).toBeNull(); // the second timer cleared it at 3500
  });
});

describe("the Gamma band", () => {
  const gammaSwitch = () => screen.queryByRole("switch", { name: "Enable Gamma Band" });
  const confirmation = () =>
    screen.queryByText("⚠️ Gamma frequencies may cause headaches or anxiety. Confirm you understand the risks.");
  const gammaCalls = () =>
    fake.calls.filter((call) => call.cmd === "confirm_gamma_warning" || call.cmd === "enable_gamma").map((c) => c.cmd);

  it("switching on asks for confirmation first and sends nothing", async () => {
    await mount();
    expect(gammaSwitch()?.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(gammaSwitch()!);
    expect(confirmation()).toBeTruthy();
    expect(gammaSwitch()).toBeNull();
    expect(gammaCalls()).toEqual([]);
  });

  it("confirming acknowledges the warning, then enables the band and warns in a toast", async () => {
    fake.reply("confirm_gamma_warning", null).reply("enable_gamma", null);
    await mount();
    fireEvent.click(gammaSwitch()!);
    fireEvent.click(screen.getByRole("button", { name: "I Understand — Enable Gamma" }));
    await settle();
    expect(gammaCalls()).toEqual(["confirm_gamma_warning", "enable_gamma"]);
    expect(confirmation()).toBeNull();
    expect(gammaSwitch()?.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("status").textContent).toBe("[lumivane:audio]Gamma band enabled — use with caution");
  });

  it.each([
    { failing: "confirm_gamma_warning", sent: ["confirm_gamma_warning"] },
    { failing: "enable_gamma", sent: ["confirm_gamma_warning", "enable_gamma"] },
  ])("a failure of $failing shows its text in an error toast and keeps the confirmation", async ({ failing, sent }) => {
    fake.reply("confirm_gamma_warning", null).reply("enable_gamma", null).fail(failing, `${failing} refused`);
    await mount();
    fireEvent.click(gammaSwitch()!);
    fireEvent.click(screen.getByRole("button", { name: "I Understand — Enable Gamma" }));
    await settle();
    expect(gammaCalls()).toEqual(sent);
    expect(screen.getByRole("alert").textContent).toBe(`[lumivane:audio]${failing} refused`);
    expect(confirmation()).toBeTruthy();
    expect(gammaSwitch()).toBeNull();
  });

  it("Cancel leaves the band off and sends nothing", async () => {
    await mount();
    fireEvent.click(gammaSwitch()!);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(confirmation()).toBeNull();
    expect(gammaSwitch()?.getAttribute("aria-checked")).toBe("false");
    expect(gammaCalls()).toEqual([]);
  });

  it("an enabled band shows on, and switching it off changes nothing", async () => {
    fake.reply("get_safety_status", safetyStatus(true));
    await mount();
    fireEvent.click(gammaSwitch()!);
    await settle();
    expect(gammaSwitch()?.getAttribute("aria-checked")).toBe("true");
    expect(confirmation()).toBeNull();
    expect(fake.calls.map((call) => call.cmd)).toEqual(["get_prefs", "get_safety_status"]);
  });

  it("an unreadable safety status leaves the band off and the rest of the view working", async () => {
    fake.fail("get_safety_status", "database is locked");
    await mount();
    expect(gammaSwitch()?.getAttribute("aria-checked")).toBe("false");
    expect(consoleError).not.toHaveBeenCalled();
  });
});
