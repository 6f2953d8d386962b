import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Spinner } from "../../../ui/src/components/Spinner";
import {
  PULSE,
  SPIN,
  STEPS_PER_PERIOD,
  cubicBezier,
  pulseOpacity,
  type SteppedAnimation,
} from "../../../ui/src/components/stepped";
import { useSteppedAnimation } from "../../../ui/src/components/useSteppedAnimation";

describe("the sampled curves", () => {
  it("follow the CSS timing function cubic-bezier(.4, 0, .6, 1)", () => {
    const ease = cubicBezier(0.4, 0, 0.6, 1);
    // Symmetric about its middle, flat at both ends, as the timing function is.
    expect(ease(0)).toBe(0);
    expect(ease(1)).toBe(1);
    expect(ease(0.5)).toBeCloseTo(0.5, 6);
    for (const x of [0.1, 0.25, 0.4]) expect(ease(x) + ease(1 - x)).toBeCloseTo(1, 6);
    expect(ease(0.1)).toBeLessThan(0.1);
    expect(ease(0.9)).toBeGreaterThan(0.9);
  });

  it("draw the pulse from 1 down to 0.5 at the half-way point and back, twelve held values over 2 s", () => {
    expect(PULSE.periodMs).toBe(2000);
    expect(PULSE.property).toBe("opacity");
    expect(PULSE.frames).toHaveLength(STEPS_PER_PERIOD);
    const values = PULSE.frames.map(Number);
    expect(values[0]).toBe(1);
    expect(values[6]).toBe(0.5);
    for (let k = 1; k < 6; k++) {
      expect(values[k]).toBeLessThan(values[k - 1]);
      expect(values[12 - k]).toBeCloseTo(values[k], 3);
      expect(values[k]).toBeCloseTo(pulseOpacity(k / 12), 3);
    }
    // Consecutive values differ, so every step is a change worth a paint.
    for (let k = 0; k < 12; k++) expect(values[k]).not.toBe(values[(k + 1) % 12]);
  });

  it("turn the spinner a twelfth of a turn per step, one turn a second", () => {
    expect(SPIN.periodMs).toBe(1000);
    expect(SPIN.frames).toEqual(Array.from({ length: 12 }, (_, k) => `rotate(${k * 30}deg)`));
  });
});

const STEP_ANIMATION: SteppedAnimation = { periodMs: 400, property: "opacity", frames: ["1", "0.5", "0.25", "0.75"] };

function Probe({ running = true }: { running?: boolean }) {
  const ref = useSteppedAnimation<HTMLDivElement>(STEP_ANIMATION, running);
  return <div ref={ref} data-testid="probe" />;
}

function setFocused(value: boolean | undefined) {
  const root = document.documentElement;
  if (value === undefined) delete root.dataset.windowFocused;
  else root.dataset.windowFocused = String(value);
}

// The mutation observer that follows the focus mark reports after a microtask.
async function markFocus(value: boolean) {
  await act(async () => {
    setFocused(value);
    await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
}

describe("useSteppedAnimation", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setFocused(true);
  });
  afterEach(() => setFocused(undefined));

  it("holds each value for its step and writes only when the value changes", async () => {
    const { getByTestId } = render(<Probe />);
    const probe = getByTestId("probe");
    const writes: string[] = [];
    const setProperty = vi.spyOn(probe.style, "setProperty");
    setProperty.mockImplementation(function (this: CSSStyleDeclaration, name: string, value: string | null) {
      writes.push(`${name}=${value}`);
      CSSStyleDeclaration.prototype.setProperty.call(this, name, value);
    });
    expect(probe.style.opacity).toBe("1");

    await advance(99);
    expect(probe.style.opacity).toBe("1");
    expect(writes).toEqual([]);
    await advance(1);
    expect(probe.style.opacity).toBe("0.5");
    await advance(100);
    expect(probe.style.opacity).toBe("0.25");
    await advance(100);
    expect(probe.style.opacity).toBe("0.75");
    await advance(100);
    expect(probe.style.opacity).toBe("1");
    // One write per step over a whole period; no timer wakes between steps.
    expect(writes).toEqual(["opacity=0.5", "opacity=0.25", "opacity=0.75", "opacity=1"]);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("stands still while the window is not focused and goes on from the same point", async () => {
    const { getByTestId } = render(<Probe />);
    const probe = getByTestId("probe");
    await advance(150); // half-way through the second step
    expect(probe.style.opacity).toBe("0.5");

    await markFocus(false);
    expect(vi.getTimerCount()).toBe(0);
    await advance(5000);
    expect(probe.style.opacity).toBe("0.5");

    await markFocus(true);
    await advance(49);
    expect(probe.style.opacity).toBe("0.5");
    await advance(1);
    expect(probe.style.opacity).toBe("0.25");
  });

  it("does not start while the window is unfocused, and starts when it gets the focus", async () => {
    setFocused(false);
    const { getByTestId } = render(<Probe />);
    const probe = getByTestId("probe");
    expect(probe.style.opacity).toBe("1");
    await advance(1000);
    expect(probe.style.opacity).toBe("1");
    await markFocus(true);
    await advance(100);
    expect(probe.style.opacity).toBe("0.5");
  });

  it("stops and clears its value when it stops running or the element goes", async () => {
    const { getByTestId, rerender, unmount } = render(<Probe />);
    const probe = getByTestId("probe");
    await advance(100);
    expect(probe.style.opacity).toBe("0.5");

    rerender(<Probe running={false} />);
    expect(probe.style.opacity).toBe("");
    expect(vi.getTimerCount()).toBe(0);
    await advance(1000);
    expect(probe.style.opacity).toBe("");

    rerender(<Probe running />);
    expect(probe.style.opacity).toBe("1");
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("turns the sign-in spinner a step at a time", async () => {
    const { container } = render(<Spinner />);
    const ring = container.querySelector("span") as HTMLSpanElement;
    expect(ring.style.transform).toBe("rotate(0deg)");
    await advance(250);
    expect(ring.style.transform).toBe("rotate(90deg)");
  });
});
