// How bands and contexts are shown: names, ranges, labels and emoji, keyed by
// the names the program sends (BeatType and ContextType).

export interface BandInfo {
  name: string;
  /** Lower and upper bound joined by an en dash (U+2013), e.g. "13–30 Hz". */
  range: string;
  emoji: string;
}

export interface ContextInfo {
  label: string;
  emoji: string;
}

export const BAND_INFO: Readonly<Record<string, BandInfo>> = {
  Delta: { name: "Delta", range: "1–4 Hz", emoji: "🌙" },
  Theta: { name: "Theta", range: "4–8 Hz", emoji: "🧘" },
  Alpha: { name: "Alpha", range: "8–13 Hz", emoji: "🌊" },
  Beta: { name: "Beta", range: "13–30 Hz", emoji: "⚡" },
  Gamma: { name: "Gamma", range: "30–40 Hz", emoji: "🧠" },
};

/** In the order the pages list contexts. */
export const CONTEXT_INFO: Readonly<Record<string, ContextInfo>> = {
  Coding: { label: "Coding", emoji: "💻" },
  Writing: { label: "Writing", emoji: "✍️" },
  Creative: { label: "Creative", emoji: "🎨" },
  PassiveWatch: { label: "Watching", emoji: "📺" },
  Communication: { label: "Chat", emoji: "💬" },
  Meeting: { label: "Meeting", emoji: "📞" },
  Relaxation: { label: "Relaxing", emoji: "🧘" },
  Music: { label: "Music Detected", emoji: "🎵" },
  Idle: { label: "Idle", emoji: "💤" },
  SleepPrep: { label: "Sleep Prep", emoji: "🌙" },
  Gaming: { label: "Gaming", emoji: "🎮" },
  Ambient: { label: "Ambient", emoji: "🌿" },
};

/** A band name the table does not know is shown as Alpha. */
export function bandInfo(key: string | undefined | null): BandInfo {
  return (key && Object.hasOwn(BAND_INFO, key) ? BAND_INFO[key] : undefined) ?? BAND_INFO.Alpha;
}

/** A context name the table does not know is shown as Ambient. */
export function contextInfo(key: string | undefined | null): ContextInfo {
  return (key && Object.hasOwn(CONTEXT_INFO, key) ? CONTEXT_INFO[key] : undefined) ?? CONTEXT_INFO.Ambient;
}
