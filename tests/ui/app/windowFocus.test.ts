import { afterEach, describe, expect, it, vi } from "vitest";
import { trackWindowFocus } from "../../../ui/src/app/windowFocus";

describe("trackWindowFocus", () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it("marks the root with the window's focus at start and at every focus change, until stopped", () => {
    const hasFocus = vi.spyOn(document, "hasFocus").mockReturnValue(false);
    stop = trackWindowFocus();
    const root = document.documentElement;
    expect(root.dataset.windowFocused).toBe("false");

    hasFocus.mockReturnValue(true);
    window.dispatchEvent(new FocusEvent("focus"));
    expect(root.dataset.windowFocused).toBe("true");

    hasFocus.mockReturnValue(false);
    window.dispatchEvent(new FocusEvent("blur"));
    expect(root.dataset.windowFocused).toBe("false");

    stop();
    hasFocus.mockReturnValue(true);
    window.dispatchEvent(new FocusEvent("focus"));
    expect(root.dataset.windowFocused).toBe("false");
  });
});
