import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fake } from "../support/fake-native";
import { SafetyGate } from "../../../ui/src/overlays/SafetyGate";

vi.mock("../../../ui/src/lib/native", async () => (await import("../support/fake-native")).nativeModule);

const AGREE = "I Agree — Continue";
const FIRST_BOX = /I have read and understood/;
const SECOND_BOX = /I confirm I do not have/;

// jsdom lays nothing out; give every element the notice body's measures.
const scrollTops = new WeakMap<Element, number>();
let geometry = { scrollHeight: 1000, clientHeight: 400 };
const restore: Array<() => void> = [];
function defineGeometry() {
  for (const key of ["scrollHeight", "clientHeight"] as const) {
    const before = Object.getOwnPropertyDescriptor(HTMLElement.prototype, key);
    Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => geometry[key] });
    restore.push(() => before && Object.defineProperty(HTMLElement.prototype, key, before));
  }
  const before = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop");
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get() {
      return scrollTops.get(this) ?? 0;
    },
    set(value: number) {
      scrollTops.set(this, value);
    },
  });
  restore.push(() => before && Object.defineProperty(Element.prototype, "scrollTop", before));
}

/** Scrolls the notice body to `top` and fires its scroll event. */
function scrollNoticeTo(top: number) {
  const body = screen.getByText("⚠️ Critical Safety Warning").closest(".overflow-y-auto")!;
  body.scrollTop = top;
  fireEvent.scroll(body);
}

const status = (acknowledged: boolean, requires_reack: boolean) => ({
  acknowledged,
  read_and_understood: false,
  no_listed_conditions: false,
  requires_reack,
  continuous_play_seconds: 0,
  break_required: false,
  break_remaining_seconds: 0,
  gamma_enabled: false,
  gamma_confirmed: false,
  discomfort_active: false,
  discomfort_remaining_seconds: 0,
});

async function renderGate() {
  const onComplete = vi.fn();
  const view = render(<SafetyGate onComplete={onComplete} />);
  await act(async () => undefined);
  return { onComplete, ...view };
}

beforeEach(() => {
  fake.reset();
  geometry = { scrollHeight: 1000, clientHeight: 400 };
  defineGeometry();
});
afterEach(() => {
  while (restore.length) restore.pop()!();
});

describe("the status read at mount", () => {
  it.each([
    { name: "nothing acknowledged yet", answer: status(false, false), title: "Safety First",
      line: "Please read this important safety information before using LumiVane" },
    // The program reports a first start as acknowledged false, requires_reack
    // true; telling a new user the program "has been updated" would be wrong.
    { name: "first start", answer: status(false, true), title: "Safety First",
      line: "Please read this important safety information before using LumiVane" },
    { name: "new version", answer: status(true, true), title: "Safety Update",
      line: "LumiVane has been updated. Please review the updated safety information." },
    { name: "unreadable status", answer: null, title: "Safety Update",
      line: "LumiVane has been updated. Please review the updated safety information." },
  ])("$name shows “$title”", async ({ answer, title, line }) => {
    if (answer) fake.reply("get_safety_status", answer);
    else fake.fail("get_safety_status", "database is locked");
    const { onComplete } = await renderGate();
    expect(screen.getByRole("heading", { name: title })).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(onComplete).not.toHaveBeenCalled();
  });

  it("an acknowledged notice of this version passes at once without drawing", async () => {
    fake.reply("get_safety_status", status(true, false));
    const { onComplete, container } = await renderGate();
    expect(onComplete).toHaveBeenCalledOnce();
    expect(container.childElementCount).toBe(0);
  });

  it("draws nothing before the answer arrives", async () => {
    const pending = fake.hold("get_safety_status");
    const { container } = await renderGate();
    expect(container.childElementCount).toBe(0);
    await act(async () => pending[0].resolve(status(false, false)));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});

describe("the agree button", () => {
  beforeEach(() => {
    fake.reply("get_safety_status", status(false, false));
  });

  const agree = () => screen.getByRole("button", { name: AGREE }) as HTMLButtonElement;

  it.each([
    { boxes: [false, false], scroll: true },
    { boxes: [true, false], scroll: true },
    { boxes: [false, true], scroll: true },
    { boxes: [true, true], scroll: false },
  ])("stays disabled with boxes $boxes and scrolled to end: $scroll", async ({ boxes, scroll }) => {
    await renderGate();
    if (boxes[0]) fireEvent.click(screen.getByLabelText(FIRST_BOX));
    if (boxes[1]) fireEvent.click(screen.getByLabelText(SECOND_BOX));
    if (scroll) scrollNoticeTo(600);
    expect(agree().disabled).toBe(true);
  });

  it("counts the notice read within 20 px of its end, and never unreads it", async () => {
    await renderGate();
    fireEvent.click(screen.getByLabelText(FIRST_BOX));
    fireEvent.click(screen.getByLabelText(SECOND_BOX));
    expect(screen.getByText("↑ Scroll to bottom first")).toBeTruthy();
    expect(screen.getByText("Read and scroll to bottom to accept the user agreement")).toBeTruthy();

    scrollNoticeTo(580); // 20 px left: not yet
    expect(agree().disabled).toBe(true);
    scrollNoticeTo(581);
    expect(agree().disabled).toBe(false);
    expect(screen.queryByText("↑ Scroll to bottom first")).toBeNull();
    expect(screen.queryByText("Read and scroll to bottom to accept the user agreement")).toBeNull();

    scrollNoticeTo(0);
    expect(agree().disabled).toBe(false);
  });

  it("counts a notice that fits without scrolling as read", async () => {
    geometry = { scrollHeight: 400, clientHeight: 400 };
    await renderGate();
    fireEvent.click(screen.getByLabelText(FIRST_BOX));
    fireEvent.click(screen.getByLabelText(SECOND_BOX));
    expect(agree().disabled).toBe(false);
  });

  it("sends both answers and completes when the acknowledgement is stored", async () => {
    fake.reply("acknowledge_safety", { accepted: true });
    const { onComplete } = await renderGate();
    fireEvent.click(screen.getByLabelText(FIRST_BOX));
    fireEvent.click(screen.getByLabelText(SECOND_BOX));
    scrollNoticeTo(600);
    await act(async () => fireEvent.click(agree()));
    expect(fake.callsOf("acknowledge_safety")).toEqual([
      { cmd: "acknowledge_safety", args: { readAndUnderstood: true, noListedConditions: true } },
    ]);
    expect(onComplete).toHaveBeenCalledOnce();
  });

  it("a failed acknowledgement shows the error line, logs it and raises a toast; the boxes stay ticked", async () => {
    const toasts = await import("../../../ui/src/toasts/store");
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake.fail("acknowledge_safety", "disk I/O error");
    const { onComplete } = await renderGate();
    fireEvent.click(screen.getByLabelText(FIRST_BOX));
    fireEvent.click(screen.getByLabelText(SECOND_BOX));
    scrollNoticeTo(600);
    await act(async () => fireEvent.click(agree()));

    expect(screen.getByRole("alert").textContent).toBe("Failed to save: disk I/O error");
    expect(consoleError).toHaveBeenCalledWith("[lumivane:audio] safety ack failed:", "disk I/O error");
    expect(toasts.currentToasts().at(-1)).toMatchObject({ prefix: "lumivane:audio", message: "disk I/O error", level: "error" });
    expect((screen.getByLabelText(FIRST_BOX) as HTMLInputElement).checked).toBe(true);
    expect(onComplete).not.toHaveBeenCalled();

    // Trying again clears the line first.
    fake.reply("acknowledge_safety", { accepted: true });
    await act(async () => fireEvent.click(agree()));
    expect(screen.queryByText(/Failed to save/)).toBeNull();
    expect(onComplete).toHaveBeenCalledOnce();
    consoleError.mockRestore();
  });
});

describe("Disagree & Quit", () => {
  beforeEach(() => {
    fake.reply("get_safety_status", status(false, false));
  });

  it("stops the sound, then ends the program with status 0", async () => {
    fake.reply("discomfort_stop", { stopped: true }).reply("plugin:process|exit", null);
    const close = vi.spyOn(window, "close").mockImplementation(() => undefined);
    await renderGate();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Disagree & Quit" })));
    expect(fake.calls.slice(1).map((c) => [c.cmd, c.args])).toEqual([
      ["discomfort_stop", {}],
      ["plugin:process|exit", { code: 0 }],
    ]);
    expect(close).not.toHaveBeenCalled();
  });

  it.each([
    { failing: "discomfort_stop", sent: ["discomfort_stop"] },
    { failing: "plugin:process|exit", sent: ["discomfort_stop", "plugin:process|exit"] },
  ])("asks the window to close when $failing fails", async ({ failing, sent }) => {
    fake.reply("discomfort_stop", {}).reply("plugin:process|exit", null).fail(failing, "refused");
    const close = vi.spyOn(window, "close").mockImplementation(() => undefined);
    await renderGate();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Disagree & Quit" })));
    expect(fake.calls.slice(1).map((c) => c.cmd)).toEqual(sent);
    expect(close).toHaveBeenCalledOnce();
  });
});

describe("reading by keys", () => {
  const notice = () => screen.getByRole("region", { name: "Safety information" });
  const agree = () => screen.getByRole("button", { name: AGREE }) as HTMLButtonElement;
  const tickBoth = () => {
    fireEvent.click(screen.getByLabelText(FIRST_BOX));
    fireEvent.click(screen.getByLabelText(SECOND_BOX));
  };

  it("the notice is a focusable, labelled region that holds focus when the gate opens", async () => {
    fake.reply("get_safety_status", status(false, false));
    await renderGate();
    expect(notice().tabIndex).toBe(0);
    expect(notice().contains(screen.getByText("⚠️ Critical Safety Warning"))).toBe(true);
    expect(document.activeElement).toBe(notice());
  });

  it.each([
    { keys: ["End"], read: true },
    { keys: ["PageDown"], read: false },
    // 1000 - 400 = 600 to go; a page is 360 px.
    { keys: ["PageDown", "PageDown"], read: true },
    { keys: [" ", " "], read: true },
    { keys: ["ArrowDown", "ArrowDown"], read: false },
    { keys: ["End", "Home"], read: true },
    { keys: ["Tab", "Enter", "a"], read: false },
  ])("keys $keys read it to its end: $read", async ({ keys, read }) => {
    fake.reply("get_safety_status", status(false, false));
    await renderGate();
    tickBoth();
    for (const key of keys) fireEvent.keyDown(notice(), { key });
    expect(agree().disabled).toBe(!read);
  });

  it("fifteen Down presses reach the end", async () => {
    fake.reply("get_safety_status", status(false, false));
    await renderGate();
    tickBoth();
    for (let press = 0; press < 14; press++) fireEvent.keyDown(notice(), { key: "ArrowDown" });
    expect(notice().scrollTop).toBe(560);
    expect(agree().disabled).toBe(true);
    fireEvent.keyDown(notice(), { key: "ArrowDown" });
    expect(notice().scrollTop).toBe(600);
    expect(agree().disabled).toBe(false);
  });

  it("keys pressed on a tick box do not scroll the notice", async () => {
    fake.reply("get_safety_status", status(false, false));
    await renderGate();
    tickBoth();
    fireEvent.keyDown(screen.getByLabelText(FIRST_BOX), { key: "End" });
    expect(notice().scrollTop).toBe(0);
    expect(agree().disabled).toBe(true);
  });
});

describe("a notice drawn without height", () => {
  beforeEach(() => {
    fake.reply("get_safety_status", status(false, false));
  });

  // 30 px of notice, none of it shown: with a height, each of these ways would read it.
  const sliver = { scrollHeight: 30, clientHeight: 0 };
  it.each([
    { way: "scrolled to its end", geometry: sliver, scrollTo: 30, keys: [] },
    { way: "End", geometry: sliver, keys: ["End"] },
    { way: "Page Down", geometry: sliver, keys: ["PageDown"] },
    { way: "Space", geometry: sliver, keys: [" "] },
    // Nothing to scroll, which counts as fitting once it has a height.
    { way: "nothing to scroll", geometry: { scrollHeight: 0, clientHeight: 0 }, keys: [] },
  ])("is never read: $way", async ({ geometry: drawn, scrollTo, keys }) => {
    geometry = drawn;
    await renderGate();
    fireEvent.click(screen.getByLabelText(FIRST_BOX));
    fireEvent.click(screen.getByLabelText(SECOND_BOX));
    if (scrollTo !== undefined) scrollNoticeTo(scrollTo);
    const notice = screen.getByRole("region", { name: "Safety information" });
    for (const key of keys) fireEvent.keyDown(notice, { key });
    expect((screen.getByRole("button", { name: AGREE }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("↑ Scroll to bottom first")).toBeTruthy();
  });
});
