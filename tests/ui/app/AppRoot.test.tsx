import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "../support/fake-native";
import { AppRoot } from "../../../ui/src/app/AppRoot";
import { settle } from "../support/settle";
import { showToast } from "../../../ui/src/toasts/store";

vi.mock("../../../ui/src/lib/native", async () => (await import("../support/fake-native")).nativeModule);

// The views stand in as plain markers here; their own suites test them.
// A view named in `failing` throws while rendering, as a view meeting data
// it cannot draw does.
const { backable, failing, tray } = vi.hoisted(() => {
  const failing = new Set<string>();
  const failIfAsked = (name: string) => {
    if (failing.has(name)) throw new Error(`${name} view cannot draw`);
  };
  return {
    failing,
    backable:
      (name: string) =>
      ({ onBack }: { onBack: () => void }) => {
        failIfAsked(name);
        return (
          <div>
            <p>{name} view</p>
            <button onClick={onBack}>back</button>
          </div>
        );
      },
    tray: ({ stopCount = 0 }: { stopCount?: number }) => {
      failIfAsked("tray");
      return (
        <div>
          <p>tray view</p>
          <p>{`stops seen: ${stopCount}`}</p>
        </div>
      );
    },
  };
});
vi.mock("../../../ui/src/views/tray/TrayView", () => ({ TrayView: tray }));
vi.mock("../../../ui/src/views/settings/SettingsView", () => ({ SettingsView: backable("settings") }));
vi.mock("../../../ui/src/views/mappings/MappingsView", () => ({ MappingsView: backable("mappings") }));
vi.mock("../../../ui/src/views/account/AccountView", () => ({ AccountView: backable("account") }));

const safety = (acknowledged: boolean) => ({
  acknowledged,
  read_and_understood: acknowledged,
  no_listed_conditions: acknowledged,
  requires_reack: !acknowledged,
});
const prefs = (onboarding_completed: boolean) => ({ onboarding_completed });

// jsdom lays nothing out: every element gets a height and nothing to scroll,
// so the safety notice fits and counts as read.
const noticeFits = () => vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(400);

async function mount() {
  const view = render(<AppRoot />);
  await settle();
  return view;
}

async function setHash(hash: string) {
  await act(async () => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent("hashchange"));
  });
}

beforeEach(() => {
  failing.clear();
  fake.reset();
  fake.reply("discomfort_stop", {});
  fake.reply("save_pref", null);
});

describe("first run", () => {
  it("shows the gate with the tour beneath it, then the tour, then the main view", async () => {
    fake.reply("get_safety_status", { ...safety(false), requires_reack: false });
    fake.reply("get_prefs", prefs(false));
    fake.reply("acknowledge_safety", { accepted: true });
    noticeFits();
    await mount();

    expect(screen.getByRole("heading", { name: "Safety First" })).toBeTruthy();
    expect(screen.getByText(/Your Brain, Your Context/)).toBeTruthy();
    expect(screen.queryByText("tray view")).toBeNull();

    fireEvent.click(screen.getByLabelText(/I have read and understood/));
    fireEvent.click(screen.getByLabelText(/I confirm I do not have/));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "I Agree — Continue" })));
    expect(screen.queryByRole("heading", { name: "Safety First" })).toBeNull();
    expect(screen.queryByText("tray view")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Skip tour/ }));
    await settle();
    expect(fake.callsOf("save_pref")).toEqual([
      { cmd: "save_pref", args: { key: "onboarding_completed", value: "true" } },
    ]);
    expect(screen.getByText("tray view")).toBeTruthy();
  });

  it.each([
    { name: "a failed save still closes the tour", prefsOk: true, saveFails: true, tour: true },
    { name: "unreadable preferences mean no tour", prefsOk: false, saveFails: false, tour: false },
  ])("$name", async ({ prefsOk, saveFails, tour }) => {
    fake.reply("get_safety_status", { ...safety(true), requires_reack: false });
    if (prefsOk) fake.reply("get_prefs", prefs(false));
    else fake.fail("get_prefs", "no such table: user_prefs");
    if (saveFails) fake.fail("save_pref", "database is locked");
    await mount();

    expect(Boolean(screen.queryByText(/Your Brain, Your Context/))).toBe(tour);
    if (tour) {
      fireEvent.click(screen.getByRole("button", { name: /Skip tour/ }));
      await settle();
    }
    expect(screen.getByText("tray view")).toBeTruthy();
  });
});

describe("once gate and tour are done", () => {
  beforeEach(() => {
    fake.reply("get_safety_status", { ...safety(true), requires_reack: false });
    fake.reply("get_prefs", prefs(true));
  });

  it("follows the hash to a view, ignores hashes that name none, and goes back to the main view", async () => {
    await mount();
    expect(screen.getByText("tray view")).toBeTruthy();

    await setHash("#/settings");
    expect(screen.getByText("settings view")).toBeTruthy();
    await setHash("#/help");
    expect(screen.getByText("settings view")).toBeTruthy();
    await setHash("#/mappings");
    expect(screen.getByText("mappings view")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "back" }));
    await settle();
    expect(screen.getByText("tray view")).toBeTruthy();
    expect(window.location.hash).toBe("");
  });

  it("opens on the view the hash names at load", async () => {
    window.location.hash = "#/account";
    await mount();
    expect(screen.getByText("account view")).toBeTruthy();
  });

  it.each(["#/tray", "#/settings", "#/mappings", "#/account"])(
    "the tray's discomfort stop reaches the program once per event on %s",
    async (hash) => {
      await mount();
      await setHash(hash);
      await act(async () => fake.emit("discomfort-stop"));
      expect(fake.callsOf("discomfort_stop")).toHaveLength(1);
      await act(async () => fake.emit("discomfort-stop"));
      expect(fake.callsOf("discomfort_stop")).toHaveLength(2);
    },
  );

  it("a failed discomfort stop is ignored", async () => {
    fake.fail("discomfort_stop", "no engine");
    await mount();
    await act(async () => fake.emit("discomfort-stop"));
    expect(screen.getByText("tray view")).toBeTruthy();
  });

  it("a break event opens the overlay once; events while it is open change nothing", async () => {
    vi.useFakeTimers();
    await mount();
    await act(async () => fake.emit("break-required"));
    expect(screen.getByText("10:00")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    await act(async () => fake.emit("break-required"));
    expect(screen.getByText("09:57")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "I understand" }));
    expect(screen.queryByText("Time for a Break")).toBeNull();
    await act(async () => fake.emit("break-required"));
    expect(screen.getByText("10:00")).toBeTruthy();
  });

  it("ends its subscriptions when unmounted", async () => {
    const { unmount } = await mount();
    expect(fake.listenerCount("break-required")).toBe(1);
    expect(fake.listenerCount("discomfort-stop")).toBe(1);
    unmount();
    expect(fake.listenerCount("break-required")).toBe(0);
    expect(fake.listenerCount("discomfort-stop")).toBe(0);
  });
});

describe("a view that fails to draw", () => {
  beforeEach(() => {
    fake.reply("get_safety_status", { ...safety(true), requires_reack: false });
    fake.reply("get_prefs", prefs(true));
    // React reports a caught render error on the console; keep the run quiet.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });

  it.each(["settings", "mappings", "account"])(
    "takes only its own area: the %s view's place shows the error, and the root lives on",
    async (name) => {
      failing.add(name);
      await mount();
      await setHash(`#/${name}`);
      expect(screen.getByRole("alert").textContent).toContain("Something went wrong");
      expect(screen.queryByText(`${name} view`)).toBeNull();

      // The root's stop listener, overlays and toasts still answer.
      await act(async () => fake.emit("discomfort-stop"));
      expect(fake.callsOf("discomfort_stop")).toHaveLength(1);
      await act(async () => fake.emit("break-required"));
      expect(screen.getByRole("heading", { name: "Time for a Break" })).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "I understand" }));
      await act(async () => showToast("auth", `still here on ${name}`, "warning"));
      expect(screen.getByText(`still here on ${name}`)).toBeTruthy();

      fireEvent.click(screen.getByRole("button", { name: "Back to main view" }));
      await settle();
      expect(screen.getByText("tray view")).toBeTruthy();
      expect(screen.queryByRole("alert")).toBeNull();
      expect(window.location.hash).toBe("");
    },
  );

  it("starts afresh when the view is shown again", async () => {
    failing.add("settings");
    await mount();
    await setHash("#/settings");
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    await setHash("#/mappings");
    expect(screen.getByText("mappings view")).toBeTruthy();

    failing.clear();
    await setHash("#/settings");
    expect(screen.getByText("settings view")).toBeTruthy();
    expect(screen.queryByText("Something went wrong")).toBeNull();
  });

  it("the main view's own fault is drawn anew by the way back", async () => {
    failing.add("tray");
    await mount();
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    failing.clear();
    fireEvent.click(screen.getByRole("button", { name: "Back to main view" }));
    await settle();
    expect(screen.getByText("tray view")).toBeTruthy();
  });
});

describe("modal layers", () => {
  // The layer that holds an element, as the page draws them.
  const inert = (element: Element) => element.closest("[inert]") !== null;

  it("while the gate is up, the tour under it is inert and focus is in the gate; then the tour is live", async () => {
    fake.reply("get_safety_status", { ...safety(false), requires_reack: false });
    fake.reply("get_prefs", prefs(false));
    fake.reply("acknowledge_safety", { accepted: true });
    noticeFits();
    await mount();
    const gate = screen.getByRole("dialog");
    expect(inert(gate)).toBe(false);
    expect(gate.contains(document.activeElement)).toBe(true);
    for (const name of ["Next", "Skip tour"]) expect(inert(screen.getByRole("button", { name }))).toBe(true);

    fireEvent.click(screen.getByLabelText(/I have read and understood/));
    fireEvent.click(screen.getByLabelText(/I confirm I do not have/));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "I Agree — Continue" })));
    for (const name of ["Next", "Skip tour"]) expect(inert(screen.getByRole("button", { name }))).toBe(false);
  });

  it("while the break overlay is up, the view and the toasts are inert; dismissed, they are live again", async () => {
    fake.reply("get_safety_status", safety(true));
    fake.reply("get_prefs", prefs(true));
    fake.reply("get_status", { is_playing: true, is_paused: false, transport_state: "playing" });
    await mount();
    act(() => showToast("lumivane:audio", "device busy"));
    expect(inert(screen.getByText("tray view"))).toBe(false);
    const dismissButtons = () => screen.getAllByRole("button", { name: "Dismiss" });
    expect(dismissButtons().map(inert)).not.toContain(true);

    await act(async () => fake.emit("break-required"));
    expect(inert(screen.getByRole("dialog"))).toBe(false);
    expect(inert(screen.getByText("tray view"))).toBe(true);
    expect(dismissButtons().map(inert)).not.toContain(false);
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "I understand" }));
    expect(inert(screen.getByText("tray view"))).toBe(false);
    expect(dismissButtons().map(inert)).not.toContain(true);
    for (const button of dismissButtons()) fireEvent.click(button);
  });
});

describe("the stop reaches the main view", () => {
  it("the main view learns of each stop once the program has answered it, failed or not", async () => {
    fake.reply("get_safety_status", safety(true));
    fake.reply("get_prefs", prefs(true));
    const held = fake.hold("discomfort_stop");
    await mount();
    expect(screen.getByText("stops seen: 0")).toBeTruthy();

    await act(async () => fake.emit("discomfort-stop"));
    expect(screen.getByText("stops seen: 0")).toBeTruthy();
    await act(async () => held[0].resolve({ stopped: true }));
    expect(screen.getByText("stops seen: 1")).toBeTruthy();

    await act(async () => fake.emit("discomfort-stop"));
    await act(async () => held[1].reject("no engine"));
    expect(screen.getByText("stops seen: 2")).toBeTruthy();
  });
});
