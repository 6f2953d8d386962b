import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AudioStatus } from "../../../ui/src/lib/records";
import { BreakOverlay, formatCountdown } from "../../../ui/src/overlays/BreakOverlay";
import { fake } from "../support/fake-native";
import { CODING_STATUS } from "../support/statuses";

vi.mock("../../../ui/src/lib/native", async () => (await import("../support/fake-native")).nativeModule);

const PLAYING_REST = "Your audio is still playing. Pause it and rest your ears for the 10-minute break.";
const PLAYING_SAFETY = "Binaural audio is still playing — pause it for your safety";
const PAUSED_REST = "Your audio is paused. Rest your ears for the 10-minute break.";
const PAUSED_SAFETY = "Binaural audio is paused — rest your ears";

const PLAYING: AudioStatus = { ...CODING_STATUS, is_playing: true, transport_state: "playing" };

let player: AudioStatus;

async function tick(ms: number): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const cardText = () => screen.getByRole("dialog").textContent ?? "";

describe("BreakOverlay", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    fake.reset();
    player = { ...PLAYING };
    fake.reply("get_status", () => ({ ...player }));
  });

  it("counts down from 10:00 once a second and closes itself at the tick that finds 00:01", () => {
    const onDismiss = vi.fn();
    render(<BreakOverlay onDismiss={onDismiss} />);
    expect(screen.getByText("10:00")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("09:59")).toBeTruthy();

    act(() => vi.advanceTimersByTime(598_000));
    expect(screen.getByText("00:01")).toBeTruthy();
    expect(onDismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1000));
    expect(onDismiss).toHaveBeenCalledOnce();

    // The timer is gone: no second dismissal.
    act(() => vi.advanceTimersByTime(5000));
    expect(onDismiss).toHaveBeenCalledOnce();
  });

  it("tells the user the audio is still playing and asks them to pause it", () => {
    render(<BreakOverlay onDismiss={vi.fn()} />);
    const card = screen.getByRole("dialog");
    expect(card.textContent).toContain(
      "Your audio is still playing. Pause it and rest your ears for the 10-minute break.",
    );
    expect(card.textContent).toContain("Binaural audio is still playing — pause it for your safety");
    expect(card.textContent).not.toMatch(/has been paused|audio paused|resume automatically/);
  });

  it.each([
    { state: "playing", change: {}, playing: true },
    // Pause and the discomfort stop (which drops the engine too) both report "paused".
    { state: "paused or stopped", change: { is_paused: true, transport_state: "paused" }, playing: false },
    // The stream died under a playing tone: the flags still say playing, nothing is heard.
    {
      state: "in error",
      change: { transport_state: "error", audio_error: "Stream error: device gone" },
      playing: false,
    },
    { state: "not playing", change: { is_playing: false, transport_state: "ready" }, playing: false },
    { state: "no engine", change: { transport_state: "idle" }, playing: false },
  ] as { state: string; change: Partial<AudioStatus>; playing: boolean }[])(
    "with the player $state at the first read, says so",
    async ({ change, playing }) => {
      player = { ...PLAYING, ...change };
      render(<BreakOverlay onDismiss={vi.fn()} />);
      await tick(0);
      for (const line of playing ? [PLAYING_REST, PLAYING_SAFETY] : [PAUSED_REST, PAUSED_SAFETY])
        expect(cardText()).toContain(line);
      for (const line of playing ? [PAUSED_REST, PAUSED_SAFETY] : [PLAYING_REST, PLAYING_SAFETY])
        expect(cardText()).not.toContain(line);
    },
  );

  it("follows a pause and a new play within a tick, the countdown going on; a failed read keeps the lines", async () => {
    render(<BreakOverlay onDismiss={vi.fn()} />);
    await tick(0);
    expect(cardText()).toContain(PLAYING_REST);

    player = { ...PLAYING, is_paused: true, transport_state: "paused" };
    await tick(1000);
    expect(cardText()).toContain(PAUSED_REST);
    expect(cardText()).toContain(PAUSED_SAFETY);
    expect(screen.getByText("09:59")).toBeTruthy();

    fake.fail("get_status", "database is locked");
    await tick(3000);
    expect(cardText()).toContain(PAUSED_REST);

    fake.reply("get_status", () => ({ ...PLAYING }));
    await tick(1000);
    expect(cardText()).toContain(PLAYING_REST);
    expect(screen.getByText("09:55")).toBeTruthy();
  });

  it("reads the player once at the start and once a second while up, and nothing once gone", async () => {
    const view = render(<BreakOverlay onDismiss={vi.fn()} />);
    await tick(0);
    expect(fake.callsOf("get_status")).toHaveLength(1);
    await tick(5000);
    expect(fake.callsOf("get_status")).toHaveLength(6);
    view.unmount();
    await tick(5000);
    expect(fake.callsOf("get_status")).toHaveLength(6);
  });

  it("takes focus on its card when it opens", async () => {
    render(<BreakOverlay onDismiss={vi.fn()} />);
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
  });

  it("\"I understand\" dismisses it", () => {
    const onDismiss = vi.fn();
    render(<BreakOverlay onDismiss={onDismiss} />);
    expect(screen.getByRole("heading", { name: "Time for a Break" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "I understand" }));
    expect(onDismiss).toHaveBeenCalledOnce();
  });

  it.each([
    [600, "10:00"],
    [599, "09:59"],
    [61, "01:01"],
    [9, "00:09"],
    [0, "00:00"],
  ])("shows %i seconds as %s", (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });
});
