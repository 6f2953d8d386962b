// Pure rules of the status refresh and the values drawn from a status.
import type { AudioStatus } from "../../lib/records";

/**
 * The selected mode after a status arrives: a mode the view chose stays while
 * the program still reports an override; otherwise the program's override,
 * else "auto" while detection is on, else the empty text.
 */
export function nextSelectedMode(current: string, status: AudioStatus): string {
  if (current !== "" && current !== "auto" && status.manual_override) return current;
  if (status.manual_override) return status.manual_override;
  return status.auto_detect_enabled ? "auto" : "";
}

/** Sound running, as the play button and the session tick take it. */
export function isSounding(status: AudioStatus): boolean {
  return status.is_playing && !status.is_paused;
}

/** Whether two status records say the same, so an unchanged poll answer causes no new drawing. */
export function sameStatus(a: AudioStatus | null, b: AudioStatus): boolean {
  if (!a) return false;
  return (Object.keys(b) as (keyof AudioStatus)[]).every((key) => Object.is(a[key], b[key]));
}

/** A number the program sent, or 0 where it sent null (a 32-bit value that was not finite). */
export function num(value: number | null | undefined): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** Half of the beat below and above the carrier, to the nearest whole hertz (halves up). */
export function earFrequencies(carrier: number, beat: number): { left: number; right: number } {
  return {
    left: Math.floor(carrier - beat / 2 + 0.5),
    right: Math.floor(carrier + beat / 2 + 0.5),
  };
}

/** The volume's share of the 0.25 cap, as the slider shows it ("10%" at 0.025). */
export function volumeText(volume: number): string {
  return `${Math.round((volume / 0.25) * 100)}%`;
}
