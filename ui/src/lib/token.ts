// The sign-in token as the page reads it: three "."-separated parts, of
// which only the middle one (the payload, base64url-encoded JSON) is looked
// at. The signature is the sign-in service's business; the page only tests
// the form and the expiry.

/**
 * The payload fields the page uses; other fields are kept as they come.
 * `name` and `email` are shown on the page, so they are kept only when they
 * are texts: any other value counts as absent.
 */
export interface TokenPayload {
  /** The user's id: present and not empty. */
  sub: string;
  /** Expiry, seconds since the Unix epoch: present and not 0. */
  exp: number;
  name?: string;
  email?: string;
  [field: string]: unknown;
}

/** The payload of `token`, or null when it is not a token the page can use. */
export function decodeToken(token: string): TokenPayload | null {
  const parts = token.split(".");
  if (parts.length !== 3) return null;
  let middle = parts[1].replace(/-/g, "+").replace(/_/g, "/");
  while (middle.length % 4 !== 0) middle += "=";
  let payload: unknown;
  try {
    payload = JSON.parse(utf8Text(atob(middle)));
  } catch {
    return null;
  }
  if (typeof payload !== "object" || payload === null) return null;
  const fields = payload as Record<string, unknown>;
  if (!fields.sub || !fields.exp) return null;
  for (const shown of ["name", "email"]) {
    if (shown in fields && typeof fields[shown] !== "string") delete fields[shown];
  }
  return fields as TokenPayload;
}

/**
 * The text whose UTF-8 bytes `binary` holds one per character (as atob gives
 * them). Bytes that are not UTF-8 become U+FFFD rather than failing, and a
 * leading byte-order mark is kept, so JSON parsing still refuses it as it
 * refuses any other stray character.
 */
function utf8Text(binary: string): string {
  const bytes = Uint8Array.from(binary, (character) => character.charCodeAt(0));
  return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
}

/** Whether the payload's expiry has passed at `nowMs` (milliseconds since the epoch). */
export function tokenExpired(payload: TokenPayload, nowMs: number): boolean {
  return !(Number(payload.exp) * 1000 > nowMs);
}
