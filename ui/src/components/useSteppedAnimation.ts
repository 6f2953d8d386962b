import { useEffect, useRef } from "react";
import type { SteppedAnimation } from "./stepped";

type Animated = Element & ElementCSSInlineStyle;

// The window's focus as app/windowFocus.ts marks it on the document root. No
// mark (a view drawn on its own) counts as focused.
function windowFocused(root: HTMLElement): boolean {
  return root.dataset.windowFocused !== "false";
}

/**
 * Plays `animation` on the element the returned ref is given, while
 * `running` is true: a timer wakes once a step and writes the step's value
 * as an inline style, so the page repaints only when the value changes. The
 * animation stands still (keeping its value) while the window does not have
 * the focus and goes on from there when it gets it back; it stops, and the
 * inline value is removed, when `running` turns false or the element goes.
 */
export function useSteppedAnimation<E extends Animated>(animation: SteppedAnimation, running = true) {
  const ref = useRef<E>(null);

  useEffect(() => {
    const element = ref.current;
    if (!element || !running) return;
    const root = element.ownerDocument.documentElement;
    const { periodMs, property, frames } = animation;
    const stepMs = periodMs / frames.length;

    let played = 0; // ms of the animation played before the current run
    let runStart = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let shown = -1;

    const show = (index: number) => {
      if (index === shown) return;
      shown = index;
      element.style.setProperty(property, frames[index]);
    };
    const step = () => {
      const at = played + (Date.now() - runStart);
      const count = Math.floor(at / stepMs);
      // (A wall clock set back only shifts the phase.)
      show(((count % frames.length) + frames.length) % frames.length);
      timer = setTimeout(step, Math.max(1, (count + 1) * stepMs - at));
    };
    const play = () => {
      if (timer !== undefined) return;
      runStart = Date.now();
      step();
    };
    const hold = () => {
      if (timer === undefined) return;
      clearTimeout(timer);
      timer = undefined;
      played += Date.now() - runStart;
    };
    const follow = () => (windowFocused(root) ? play() : hold());

    show(0);
    follow();
    const observer = new MutationObserver(follow);
    observer.observe(root, { attributes: true, attributeFilter: ["data-window-focused"] });
    return () => {
      observer.disconnect();
      hold();
      element.style.removeProperty(property);
    };
  }, [animation, running]);

  return ref;
}
