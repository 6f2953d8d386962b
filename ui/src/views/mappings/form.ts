// The new-mapping form's rules, apart from its drawing.

import { BAND_INFO } from "../../lib/display";
import type { ContextMapping } from "../../lib/records";

export type PatternType = "app" | "window";

export const PATTERN_TYPES: ReadonlyArray<{ value: PatternType; label: string }> = [
  { value: "app", label: "App Name" },
  { value: "window", label: "Window Title" },
];

export const PATTERN_PLACEHOLDER: Readonly<Record<PatternType, string>> = {
  app: "e.g., VS Code",
  window: "e.g., example.com",
};

export interface MappingForm {
  pattern: string;
  patternType: PatternType;
  context: string;
  band: string;
  /** The frequency field's text, read as a number when sent. */
  frequency: string;
}

export const EMPTY_FORM: MappingForm = {
  pattern: "",
  patternType: "app",
  context: "Ambient",
  band: "Alpha",
  frequency: "10",
};

/** The number before the en dash of a band's range: 13 for Beta's "13–30 Hz". */
export function bandLowerBound(key: string): number {
  const range = BAND_INFO[key]?.range ?? "";
  return Number.parseFloat(range.split("–")[0]);
}

/**
 * The rule the form describes, or null when the pattern is blank. The
 * frequency is the field read as a number, so an emptied field is NaN; the
 * page does not check it and leaves the refusal to the program.
 */
export function mappingOfForm(form: MappingForm): ContextMapping | null {
  const pattern = form.pattern.trim();
  if (pattern === "") return null;
  return {
    pattern,
    pattern_type: form.patternType,
    context_type: form.context,
    beat_type: form.band,
    beat_frequency: Number.parseFloat(form.frequency),
    enabled: true,
  };
}
