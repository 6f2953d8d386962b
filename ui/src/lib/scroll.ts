/** How far, in pixels, a scrolling element's visible part stands above the end of its content. */
export function distanceToEnd(element: HTMLElement): number {
  return element.scrollHeight - element.scrollTop - element.clientHeight;
}
