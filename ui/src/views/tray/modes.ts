// The mode selector's entries and how an override is shown in it.
import { CONTEXT_INFO } from "../../lib/display";

export interface ModeEntry {
  value: string;
  text: string;
}

/** The selector's entries, in order; the values are the words `set_manual_override` takes. */
export const MODE_ENTRIES: readonly ModeEntry[] = [
  { value: "auto", text: "🔄 Auto-Detect" },
  { value: "coding", text: "💻 Coding" },
  { value: "writing", text: "✍️ Writing" },
  { value: "creative", text: "🎨 Creative" },
  { value: "communication", text: "💬 Chat" },
  { value: "gaming", text: "🎮 Gaming" },
  { value: "relaxation", text: "🧘 Relax" },
  { value: "sleep", text: "🌙 Sleep" },
  { value: "ambient", text: "🌿 Ambient" },
];

/** The tray menu's override items, by the text each sends. */
const TRAY_WORDS: Readonly<Record<string, string>> = {
  Focus: "coding",
  Relax: "relaxation",
  Creative: "creative",
  Sleep: "sleep",
  Meeting: "meeting",
  Off: "auto",
};

/** The word a tray override item stands for; a text the tray does not send is passed on as it is. */
export function trayOverrideWord(payload: string): string {
  return Object.hasOwn(TRAY_WORDS, payload) ? TRAY_WORDS[payload] : payload;
}

// Lower-cased override words and context names, each with the context it
// forces, as the program reads them.
const CONTEXT_OF_WORD: Readonly<Record<string, string>> = {
  coding: "Coding",
  writing: "Writing",
  creative: "Creative",
  video: "PassiveWatch",
  passivewatch: "PassiveWatch",
  comm: "Communication",
  email: "Communication",
  communication: "Communication",
  meeting: "Meeting",
  relax: "Relaxation",
  relaxation: "Relaxation",
  meditation: "Relaxation",
  music: "Music",
  sleep: "SleepPrep",
  sleepprep: "SleepPrep",
  game: "Gaming",
  gaming: "Gaming",
  ambient: "Ambient",
  default: "Ambient",
};

// The selector's entry for each context that has one.
const ENTRY_OF_CONTEXT: Readonly<Record<string, string>> = {
  Coding: "coding",
  Writing: "writing",
  Creative: "creative",
  Communication: "communication",
  Gaming: "gaming",
  Relaxation: "relaxation",
  SleepPrep: "sleep",
  Ambient: "ambient",
};

export interface SelectorChoice {
  /** The value the selector shows as chosen. */
  value: string;
  /** An entry to add (disabled) when the value is none of the selector's own. */
  extra?: ModeEntry;
}

/**
 * How the selector shows the selected mode. The mode is one of the entries'
 * words when the view set it, but an override made elsewhere (the tray's
 * Meeting item, or one already in force when the view opened) arrives as the
 * status's context name, such as "SleepPrep" or "Meeting". Rather than a blank
 * selector the user sees the real state: a name or word that stands for one
 * of the entries selects that entry, and any other override is shown as an
 * extra, disabled entry (e.g. "📞 Meeting"), since it can only be chosen from
 * the tray. Choosing a real entry from there works as usual.
 */
export function selectorChoice(mode: string): SelectorChoice {
  if (MODE_ENTRIES.some((entry) => entry.value === mode)) return { value: mode };
  const lowered = mode.toLowerCase();
  if (lowered === "auto") return { value: "auto" };
  const context = Object.hasOwn(CONTEXT_OF_WORD, lowered) ? CONTEXT_OF_WORD[lowered] : undefined;
  if (context && Object.hasOwn(ENTRY_OF_CONTEXT, context)) return { value: ENTRY_OF_CONTEXT[context] };
  const info = context ? CONTEXT_INFO[context] : undefined;
  const text = info ? `${info.emoji} ${info.label}` : mode === "" ? "—" : mode;
  return { value: mode, extra: { value: mode, text } };
}
