import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { BreakOverlay, formatCountdown } from "../../../ui/src/overlays/BreakOverlay";

describe("BreakOverlay", () => {
  beforeEach(() => {
    vi.useFakeTimers();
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
