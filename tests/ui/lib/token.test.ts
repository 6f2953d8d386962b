import { describe, expect, it } from "vitest";
import { decodeToken, tokenExpired } from "../../../ui/src/lib/token";

// base64url without padding, of a text whose characters are bytes.
function base64url(bytes: string): string {
  return btoa(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function tokenOf(payloadBytes: string, head = "eyJhbGciOiJIUzI1NiJ9", signature = "c2ln"): string {
  return `${head}.${base64url(payloadBytes)}.${signature}`;
}

describe("decodeToken", () => {
  const good = { sub: "user-1", exp: 2_000_000_000, name: "alice", email: "a@example.com" };

  it.each([
    ["one part", "abc"],
    ["two parts", `x.${base64url(JSON.stringify(good))}`],
    ["four parts", `${tokenOf(JSON.stringify(good))}.extra`],
    ["an empty text", ""],
    ["a middle part that is not base64", "x.!!!*.y"],
    ["a middle part of impossible length", "x.abcde.y"],
    ["a payload that is not JSON", tokenOf("not json")],
    ["a JSON number", tokenOf("5")],
    ["JSON null", tokenOf("null")],
    ["a JSON text", tokenOf('"sub"')],
    ["no sub", tokenOf(JSON.stringify({ exp: 2_000_000_000 }))],
    ["an empty sub", tokenOf(JSON.stringify({ sub: "", exp: 2_000_000_000 }))],
    ["sub 0", tokenOf(JSON.stringify({ sub: 0, exp: 2_000_000_000 }))],
    ["no exp", tokenOf(JSON.stringify({ sub: "u" }))],
    ["exp 0", tokenOf(JSON.stringify({ sub: "u", exp: 0 }))],
    ["an empty exp", tokenOf(JSON.stringify({ sub: "u", exp: "" }))],
  ])("gives none for %s", (_name, token) => {
    expect(decodeToken(token)).toBeNull();
  });

  it("gives the payload of a good token, reading only the middle part", () => {
    expect(decodeToken(tokenOf(JSON.stringify(good), "not-base64!", "###"))).toEqual(good);
  });

  // {"sub":"","exp":5} is 18 bytes: the sub's length decides how many bytes
  // are left past whole groups of three, and so how much padding is missing.
  it.each([
    ["uuu", 0],
    ["u", 1],
    ["uu", 2],
  ])("adds the padding base64 needs (sub %s, %i bytes past a whole group)", (sub, extra) => {
    const bytes = JSON.stringify({ sub, exp: 5 });
    expect(bytes.length % 3).toBe(extra);
    const token = tokenOf(bytes);
    expect(token.includes("=")).toBe(false);
    expect(decodeToken(token)).toEqual({ sub, exp: 5 });
  });

  it("reads the base64url alphabet", () => {
    // "~~~" and "???" encode to "fn5+" and "Pz8/": the url-safe form has "-" and "_".
    const payload = { sub: "~~~???", exp: 5 };
    const token = tokenOf(JSON.stringify(payload));
    expect(token).toMatch(/-/);
    expect(token).toMatch(/_/);
    expect(decodeToken(token)).toEqual(payload);
  });

  it("keeps each byte as one character, without UTF-8 decoding", () => {
    // The UTF-8 bytes of "é" (C3 A9) and a byte above 0x7F on its own.
    const token = tokenOf('{"sub":"u","exp":5,"name":"\u00c3\u00a9\u00ff"}');
    expect(decodeToken(token)?.name).toBe("\u00c3\u00a9\u00ff");
  });
});

describe("tokenExpired", () => {
  it.each([
    [1000, 999_999, false],
    [1000, 1_000_000, true],
    [1000, 1_000_001, true],
  ])("exp %i at %i ms: expired %s", (exp, now, expired) => {
    expect(tokenExpired({ sub: "u", exp }, now)).toBe(expired);
  });
});
