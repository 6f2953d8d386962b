// Endless indicator animations drawn as a few held values per period instead
// of a CSS animation. While a CSS animation runs, stepped or not, the engine
// keeps its display-refresh clock ticking 60 times a second in both the
// window's and the web process, which costs a fifth of a core for a pulse
// nobody needs to see that smoothly. A timer that writes the next value only
// when it changes lets the engine sleep between steps.

/** One endless animation: a CSS property and the values it holds in turn. */
export interface SteppedAnimation {
  /** One full cycle, in milliseconds. */
  periodMs: number;
  property: "opacity" | "transform";
  /** The value for each equal step of the period, held until the next step. */
  frames: readonly string[];
}

/** The CSS timing function cubic-bezier(x1, y1, x2, y2) as a function of progress 0–1. */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): (x: number) => number {
  const coordinate = (a: number, b: number, t: number) => 3 * a * (1 - t) ** 2 * t + 3 * b * (1 - t) * t ** 2 + t ** 3;
  return (x) => {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // x(t) rises monotonically for control points inside 0–1: bisect for t.
    let low = 0;
    let high = 1;
    for (let i = 0; i < 40; i++) {
      const middle = (low + high) / 2;
      if (coordinate(x1, x2, middle) < x) low = middle;
      else high = middle;
    }
    return coordinate(y1, y2, (low + high) / 2);
  };
}

const pulseEasing = cubicBezier(0.4, 0, 0.6, 1);

/**
 * The pulse's opacity at a point of its period (0–1): 1 at the start, 0.5 at
 * the half-way point, 1 again at the end, each half eased by
 * cubic-bezier(.4, 0, .6, 1) as the style sheet's pulse keyframes are.
 */
export function pulseOpacity(phase: number): number {
  const p = phase - Math.floor(phase);
  return p < 0.5 ? 1 - 0.5 * pulseEasing(p / 0.5) : 0.5 + 0.5 * pulseEasing((p - 0.5) / 0.5);
}

/** Twelve values a period: the curve read at the start of each step. */
export const STEPS_PER_PERIOD = 12;

function sample(steps: number, value: (phase: number) => string): string[] {
  return Array.from({ length: steps }, (_, k) => value(k / steps));
}

/** The pulse: opacity 1 → 0.5 → 1 over 2 s. */
export const PULSE: SteppedAnimation = {
  periodMs: 2000,
  property: "opacity",
  frames: sample(STEPS_PER_PERIOD, (phase) => String(Math.round(pulseOpacity(phase) * 1000) / 1000)),
};

/** The spinner: one full turn a second at constant speed. */
export const SPIN: SteppedAnimation = {
  periodMs: 1000,
  property: "transform",
  frames: sample(STEPS_PER_PERIOD, (phase) => `rotate(${phase * 360}deg)`),
};
