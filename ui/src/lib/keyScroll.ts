// Where a scrolling area that holds focus goes for a key, as the engine
// scrolls a page: the arrows by a line, Page Up/Down and Space by a page
// less a line of overlap, Home and End to the ends. An area with no height
// shows nothing and is not scrolled.

/** One arrow press, in pixels. */
export const LINE_PX = 40;

export interface ScrollSpan {
  scrollTop: number;
  clientHeight: number;
  scrollHeight: number;
}

export interface ScrollKey {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

/** The new scrollTop for the key, within the area's bounds, or null for a key that does not scroll. */
export function scrollTopForKey(press: ScrollKey, span: ScrollSpan): number | null {
  if (press.ctrlKey || press.altKey || press.metaKey || span.clientHeight <= 0) return null;
  const page = Math.max(LINE_PX, span.clientHeight - LINE_PX);
  const end = Math.max(0, span.scrollHeight - span.clientHeight);
  let step: number;
  switch (press.key) {
    case "ArrowDown":
      step = LINE_PX;
      break;
    case "ArrowUp":
      step = -LINE_PX;
      break;
    case "PageDown":
      step = page;
      break;
    case "PageUp":
      step = -page;
      break;
    case " ":
      step = press.shiftKey ? -page : page;
      break;
    case "Home":
      return 0;
    case "End":
      return end;
    default:
      return null;
  }
  return Math.min(end, Math.max(0, span.scrollTop + step));
}
