// How the settings view writes a preference and reads its own write back.
// The program stores every preference as text; the view keeps its copy in the
// types get_prefs answers with.

import type { UserPrefs } from "../../lib/records";

/** The preferences this view edits. */
export type NumberPrefKey = "volume" | "carrier_frequency" | "detection_interval_secs";
export type BooleanPrefKey = "auto_start" | "minimize_to_tray" | "telemetry_opt_in";
export type EditablePrefKey = NumberPrefKey | BooleanPrefKey;

const NUMBER_KEYS: ReadonlySet<string> = new Set<NumberPrefKey>([
  "volume",
  "carrier_frequency",
  "detection_interval_secs",
]);

/**
 * The text stored for a value: numbers in their shortest decimal form (the
 * one String gives: 0.05, 150, 12), booleans as "true" or "false".
 */
export function prefText(value: number | boolean): string {
  return String(value);
}

/** The view's copy after `key` was stored as `text`. */
export function withSavedPref(prefs: UserPrefs, key: EditablePrefKey, text: string): UserPrefs {
  return NUMBER_KEYS.has(key) ? { ...prefs, [key]: Number(text) } : { ...prefs, [key]: text === "true" };
}

/** The volume as a share of the 0.25 cap: 0.25 reads "100%". */
export function volumePercent(value: number): string {
  return `${Math.round((value / 0.25) * 100)}%`;
}
