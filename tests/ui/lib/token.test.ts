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

  it.each([
    // The UTF-8 bytes of "Zoë" (the ë is C3 AB) and of a character outside the first plane.
    ["a two-byte letter", "Zo\u00c3\u00ab", "Zo\u00eb"],
    ["a four-byte character", "\u00f0\u009f\u0099\u0082 a", "\u{1F642} a"],
    ["plain ASCII", "alice", "alice"],
    // A lone byte above 0x7F is no UTF-8: it stands in as U+FFFD, the token stays good.
    ["a byte that is no UTF-8", "a\u00ffb", "a\ufffdb"],
  ])("reads the payload's bytes as UTF-8: %s", (_name, bytes, shown) => {
    const token = tokenOf(`{"sub":"u","exp":5,"name":"${bytes}","email":"${bytes}@example.com"}`);
    expect(decodeToken(token)).toEqual({ sub: "u", exp: 5, name: shown, email: `${shown}@example.com` });
  });

  it("still refuses a payload that starts with a byte-order mark", () => {
    expect(decodeToken(tokenOf('\u00ef\u00bb\u00bf{"sub":"u","exp":5}'))).toBeNull();
  });

  it.each([
    ["an object", { a: 1 }],
    ["a number", 7],
    ["null", null],
    ["a list", ["x"]],
    ["true", true],
  ])("treats a name or e-mail that is %s as absent and keeps the rest", (_name, value) => {
    const token = tokenOf(JSON.stringify({ sub: "u", exp: 5, name: value, email: value, role: value }));
    expect(decodeToken(token)).toEqual({ sub: "u", exp: 5, role: value });
  });

  it("reads the token pasted with a name that is an object", () => {
    const pasted =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1IiwiZXhwIjo0MTAyNDQ0ODAwLCJuYW1lIjp7ImEiOjF9fQ.c2ln";
    expect(decodeToken(pasted)).toEqual({ sub: "u", exp: 4_102_444_800 });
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
