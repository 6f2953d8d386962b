// Hash routing: "#/settings" names the settings view. A hash that names no
// view leaves the current one.

export type View = "tray" | "settings" | "mappings" | "account";

const VIEWS: readonly View[] = ["tray", "settings", "mappings", "account"];

/** The view a location hash names, or null when it names none. */
export function viewOfHash(hash: string): View | null {
  const rest = hash.replace("#/", "");
  return (VIEWS as readonly string[]).includes(rest) ? (rest as View) : null;
}
