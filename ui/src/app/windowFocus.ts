// Marks the document root with whether the window has the input focus
// (data-window-focused="true"/"false"). The endless indicators (pulse, spin:
// components/useSteppedAnimation.ts) stand still while it is "false": every
// animation frame repaints the window, which costs the program and its web process about a
// quarter of a core together, and a window left open beside the user's work
// would pay that all day for an indicator nobody is looking at.
export function trackWindowFocus(win: Window = window): () => void {
  const root = win.document.documentElement;
  const mark = () => {
    root.dataset.windowFocused = String(win.document.hasFocus());
  };
  mark();
  win.addEventListener("focus", mark);
  win.addEventListener("blur", mark);
  return () => {
    win.removeEventListener("focus", mark);
    win.removeEventListener("blur", mark);
  };
}
