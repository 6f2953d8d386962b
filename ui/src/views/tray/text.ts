/** The first `count` characters of `text` (whole code points, so no emoji is cut in half). */
export function firstChars(text: string, count: number): string {
  return Array.from(text).slice(0, count).join("");
}
