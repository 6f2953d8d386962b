import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SIGN_IN_HOST } from "../../../../ui/src/lib/buildSettings";
import { ToastStack } from "../../../../ui/src/toasts/ToastStack";
import { currentToasts, dismissToast } from "../../../../ui/src/toasts/store";
import { AccountView, avatarLetter, firstCharacter } from "../../../../ui/src/views/account/AccountView";
import {
  LONG_WAIT_MESSAGE,
  NOT_A_TOKEN_MESSAGE,
  TOKEN_STORAGE_KEY,
} from "../../../../ui/src/views/account/useDesktopSignIn";
import { fake } from "../../support/fake-native";
import { settle } from "../../support/settle";

vi.mock("../../../../ui/src/lib/native", async () => (await import("../../support/fake-native")).nativeModule);

// The signed-in layout's link icon throws while `brokenIcon.on` is set: a
// stand-in for any fault that stops that layout from drawing.
const brokenIcon = vi.hoisted(() => ({ on: false }));
vi.mock("lucide-react", async (original) => {
  const icons = await original<typeof import("lucide-react")>();
  const Original = icons.ExternalLink;
  const ExternalLink = (props: Parameters<typeof Original>[0]) => {
    if (brokenIcon.on) throw new Error("the icon cannot draw");
    return <Original {...props} />;
  };
  return { ...icons, ExternalLink };
});

const NOW_MS = Date.UTC(2026, 2, 1, 9, 0, 0);
const IN_A_DAY = NOW_MS / 1000 + 86_400;
const PORT = 43121;

// base64url of the UTF-8 bytes of `text`, as the sign-in service encodes its payloads.
function base64url(text: string): string {
  const bytes = String.fromCharCode(...new TextEncoder().encode(text));
  return btoa(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function makeToken(payload: object): string {
  return `eyJhbGciOiJIUzI1NiJ9.${base64url(JSON.stringify(payload))}.c2lnbmF0dXJl`;
}

const ALICE = { sub: "user-0123456789", exp: IN_A_DAY, name: "alice", email: "alice@example.com" };
const ALICE_TOKEN = makeToken(ALICE);

// Every console line the view writes, in order, as "level text".
let lines: string[] = [];

function recordConsole() {
  lines = [];
  for (const level of ["log", "warn", "error"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      lines.push(`${level} ${args.map(String).join(" ")}`);
    });
  }
}

function authLines(): string[] {
  return lines.filter((line) => line.includes("[lumivane:auth]"));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
  await settle();
}

async function mount(onBack = vi.fn()) {
  const view = render(
    <>
      <ToastStack />
      <AccountView onBack={onBack} />
    </>,
  );
  await settle();
  return { ...view, onBack };
}

function signInButton(): HTMLButtonElement {
  return screen.getByRole("button", { name: /Sign in with Browser|Waiting for browser…/ }) as HTMLButtonElement;
}

async function clickSignIn() {
  fireEvent.click(signInButton());
  await settle();
}

function errorBox(): string | null {
  const box = screen
    .queryAllByRole("alert")
    .find((element) => !element.textContent?.startsWith("[")); // toasts start with their prefix
  return box?.textContent ?? null;
}

function toasts(): string[] {
  return currentToasts().map((toast) => `[${toast.prefix}] ${toast.message} (${toast.level})`);
}

function cmds(): string[] {
  return fake.calls.map((call) => call.cmd);
}

function serverReplies(poll: unknown = null) {
  fake.reply("stop_auth_server", null);
  fake.reply("start_auth_server", PORT);
  fake.reply("plugin:shell|open", null);
  fake.reply("set_desktop_auth", null);
  fake.reply("clear_desktop_auth", null);
  fake.reply("poll_auth_server", poll);
}

function expectSignedIn(name: string, email: string) {
  expect(screen.getByText(name)).toBeTruthy();
  expect(screen.getByText(email)).toBeTruthy();
  expect(screen.getByRole("button", { name: "Sign Out" })).toBeTruthy();
  expect(screen.queryByRole("button", { name: /Sign in with Browser/ })).toBeNull();
}

beforeEach(() => {
  brokenIcon.on = false;
  fake.reset();
  localStorage.clear();
  for (const toast of currentToasts()) dismissToast(toast.id);
  vi.useFakeTimers();
  vi.setSystemTime(NOW_MS);
  recordConsole();
});

afterEach(() => {
  localStorage.clear();
});

describe("restore at mount", () => {
  it("signs in at once with a stored token that has not expired and hands it to the program", async () => {
    serverReplies();
    localStorage.setItem(TOKEN_STORAGE_KEY, ALICE_TOKEN);
    await mount();
    expectSignedIn("alice", "alice@example.com");
    expect(fake.callsOf("set_desktop_auth")).toEqual([{ cmd: "set_desktop_auth", args: { token: ALICE_TOKEN } }]);
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBe(ALICE_TOKEN);
  });

  it.each([
    ["expired", makeToken({ ...ALICE, exp: NOW_MS / 1000 - 1 })],
    ["expiring this instant", makeToken({ ...ALICE, exp: NOW_MS / 1000 })],
    ["without sub", makeToken({ exp: IN_A_DAY, name: "alice" })],
    ["not a token", "garbage"],
  ])("removes a stored token that is %s and opens signed out", async (_name, token) => {
    serverReplies();
    localStorage.setItem(TOKEN_STORAGE_KEY, token);
    await mount();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(signInButton().disabled).toBe(false);
    expect(fake.callsOf("set_desktop_auth")).toEqual([]);
  });

  it("invokes nothing but the subscriptions when no token is stored", async () => {
    await mount();
    expect(cmds()).toEqual([]);
    expect(signInButton().textContent).toContain("Sign in with Browser");
  });

  it("writes a failed hand-over to the console and stays signed in", async () => {
    serverReplies();
    fake.fail("set_desktop_auth", "refused");
    localStorage.setItem(TOKEN_STORAGE_KEY, ALICE_TOKEN);
    await mount();
    expectSignedIn("alice", "alice@example.com");
    expect(lines).toContain("error [lumivane:auth] set_desktop_auth failed: refused");
  });
});

describe("token events", () => {
  it.each([
    ["loopback-auth-token", ["log [lumivane:auth] Account received token via loopback len="]],
    ["desktop-auth-token", ["log [lumivane:auth] Account received token via desktop-auth-token len="]],
    [
      "deep-link-auth-token",
      [
        "log [lumivane:auth] Account received token via deep-link (lumivane://auth) len=",
        "log [lumivane:auth] [telemetry] handoff_tier=deep_link",
      ],
    ],
  ])("%s: writes its lines and accepts the payload", async (event, first) => {
    serverReplies();
    await mount();
    await act(async () => fake.emit(event, ALICE_TOKEN));
    await settle();
    const [received, ...rest] = first;
    expect(authLines().slice(0, first.length)).toEqual([`${received}${ALICE_TOKEN.length}`, ...rest]);
    expectSignedIn("alice", "alice@example.com");
  });

  it("subscribes to all three while shown and to none after leaving", async () => {
    serverReplies();
    const view = await mount();
    for (const event of ["loopback-auth-token", "desktop-auth-token", "deep-link-auth-token"])
      expect(fake.listenerCount(event)).toBe(1);
    view.unmount();
    await settle();
    for (const event of ["loopback-auth-token", "desktop-auth-token", "deep-link-auth-token"])
      expect(fake.listenerCount(event)).toBe(0);
  });

  it("writes a failed subscription to the console", async () => {
    fake.failListen("desktop-auth-token", "no event module");
    await mount();
    expect(lines).toContain("error [lumivane:auth] Event listener setup failed: no event module");
    expect(fake.listenerCount("loopback-auth-token")).toBe(1);
  });
});

describe("startSignIn", () => {
  it("runs every stage in order with its console lines", async () => {
    serverReplies();
    await mount();
    await clickSignIn();

    expect(cmds()).toEqual(["stop_auth_server", "set_pending_auth_state", "start_auth_server", "plugin:shell|open"]);
    const state = fake.callsOf("set_pending_auth_state")[0].args.state as string;
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    expect(fake.callsOf("start_auth_server")[0].args).toEqual({ state });
    const address = `https://accounts.lumivane.example/auth/desktop?state=${state}&port=${PORT}`;
    expect(fake.callsOf("plugin:shell|open")[0].args).toEqual({ path: address });

    expect(authLines()).toEqual([
      "log [lumivane:auth] [stage.1] starting sign-in flow",
      "warn [lumivane:auth] set_pending_auth_state failed (non-fatal): Command set_pending_auth_state not found",
      `log [lumivane:auth] [stage.2] loopback server started port=${PORT}`,
      `log [lumivane:auth] [stage.3] opening browser: ${address.slice(0, 80)}`,
      "log [lumivane:auth] [stage.4] browser opened — waiting for callback",
    ]);
    expect(address.length).toBeGreaterThan(80);
    expect(signInButton().disabled).toBe(true);
    expect(signInButton().textContent).toContain("Waiting for browser…");
  });

  it("draws a fresh state for every attempt", async () => {
    serverReplies();
    fake.fail("poll_auth_server", "Sign-in timed out. Please try again.");
    await mount();
    await clickSignIn();
    await advance(1000);
    await clickSignIn();
    const states = fake.callsOf("start_auth_server").map((call) => call.args.state);
    expect(states).toHaveLength(2);
    expect(states[0]).not.toBe(states[1]);
  });

  it("polls once a second and ends after 60 seconds of no token with the long message", async () => {
    serverReplies(null);
    await mount();
    await clickSignIn();
    await advance(999);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(0);
    await advance(1);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(1);
    await advance(58_000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(59);
    expect(signInButton().disabled).toBe(true);
    expect(errorBox()).toBeNull();

    const stopsBefore = fake.callsOf("stop_auth_server").length;
    await advance(1000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(60);
    expect(lines).toContain("warn [lumivane:auth] [stage.5] loopback poll timeout after 60000ms");
    expect(fake.callsOf("stop_auth_server")).toHaveLength(stopsBefore + 1);
    expect(signInButton().disabled).toBe(false);
    expect(errorBox()).toBe(LONG_WAIT_MESSAGE);

    await advance(5000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(60);
  });

  it("ends after 60 seconds without the long message when a token is stored", async () => {
    serverReplies(null);
    await mount();
    await clickSignIn();
    await advance(30_000);
    localStorage.setItem(TOKEN_STORAGE_KEY, "stored-elsewhere");
    await advance(30_000);
    expect(lines).toContain("warn [lumivane:auth] [stage.5] loopback poll timeout after 60000ms");
    expect(signInButton().disabled).toBe(false);
    expect(errorBox()).toBeNull();
  });

  it("signs in with a token from the poll", async () => {
    let polls = 0;
    serverReplies(() => (++polls === 3 ? ALICE_TOKEN : null));
    await mount();
    await clickSignIn();
    lines = [];
    await advance(3000);

    expect(authLines()).toEqual([
      "log [lumivane:auth] [stage.5] token received from loopback after 3000ms",
      "log [lumivane:auth] [telemetry] handoff_tier=loopback elapsed_ms=3000",
      `log [lumivane:auth] [stage.6] token received len=${ALICE_TOKEN.length}`,
      "log [lumivane:auth] [stage.7] user= user-012 email= alice@example.com",
      "log [lumivane:auth] [stage.8] done — user state set",
    ]);
    expectSignedIn("alice", "alice@example.com");
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBe(ALICE_TOKEN);
    expect(fake.callsOf("set_desktop_auth")).toEqual([{ cmd: "set_desktop_auth", args: { token: ALICE_TOKEN } }]);
    expect(toasts()).toEqual(["[auth] Signed in successfully (warning)"]);
    // The attempt is over: the server was stopped and polling ended.
    expect(cmds().slice(-2)).toEqual(["stop_auth_server", "set_desktop_auth"]);
    await advance(5000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(3);
  });

  it("ends the attempt on a poll failure and shows the server's text", async () => {
    serverReplies();
    fake.fail("poll_auth_server", "Sign-in timed out. Please try again.");
    await mount();
    await clickSignIn();
    lines = [];
    const stopsBefore = fake.callsOf("stop_auth_server").length;
    await advance(1000);
    expect(authLines()).toEqual([
      "error [lumivane:auth] [stage.5] poll error at 1000ms: Sign-in timed out. Please try again.",
      "log [lumivane:auth] [stage.7] error: Sign-in timed out. Please try again.",
    ]);
    expect(errorBox()).toBe("Sign-in timed out. Please try again.");
    expect(signInButton().disabled).toBe(false);
    expect(fake.callsOf("stop_auth_server")).toHaveLength(stopsBefore + 1);
    await advance(3000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(1);
  });

  it.each([
    ["the server does not start", "start_auth_server", "Failed to start auth server: bind loopback: refused"],
    ["the browser cannot be opened", "plugin:shell|open", "no handler for https"],
  ])("reports a start failure when %s", async (_name, cmd, text) => {
    serverReplies();
    fake.fail(cmd, text);
    await mount();
    await clickSignIn();
    expect(lines).toContain(`error [lumivane:auth] [stage.2] start failed: ${text}`);
    expect(errorBox()).toBe(`Failed to start sign-in: ${text}`);
    expect(signInButton().disabled).toBe(false);
    expect(cmds().at(-1)).toBe("stop_auth_server");
    await advance(3000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(0);
  });

  it.each([
    ["does not decode", "a.b.c", "error [lumivane:auth] [stage.6] invalid token payload", "Invalid token received"],
    [
      "has expired",
      makeToken({ ...ALICE, exp: NOW_MS / 1000 - 60 }),
      "error [lumivane:auth] [stage.6] token expired",
      "Token expired",
    ],
  ])("refuses a received token that %s", async (_name, token, line, message) => {
    serverReplies(token);
    await mount();
    await clickSignIn();
    await advance(1000);
    expect(lines).toContain(line);
    expect(errorBox()).toBe(message);
    expect(signInButton().disabled).toBe(false);
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(fake.callsOf("set_desktop_auth")).toEqual([]);
  });

  it("begins a second attempt with stop_auth_server", async () => {
    serverReplies();
    fake.fail("poll_auth_server", "Sign-in timed out. Please try again.");
    await mount();
    await clickSignIn();
    await advance(1000);
    expect(errorBox()).toBe("Sign-in timed out. Please try again.");
    const before = fake.calls.length;
    await clickSignIn();
    expect(cmds().slice(before)).toEqual([
      "stop_auth_server",
      "set_pending_auth_state",
      "start_auth_server",
      "plugin:shell|open",
    ]);
    // A new attempt clears the old error.
    expect(errorBox()).toBeNull();
  });
});

describe("leaving the view", () => {
  it("stops the poll and the server", async () => {
    serverReplies(null);
    const view = await mount();
    await clickSignIn();
    await advance(2000);
    const stopsBefore = fake.callsOf("stop_auth_server").length;
    view.unmount();
    await settle();
    expect(fake.callsOf("stop_auth_server")).toHaveLength(stopsBefore + 1);
    await advance(5000);
    expect(fake.callsOf("poll_auth_server")).toHaveLength(2);
  });

  it("invokes stop_auth_server even when no attempt runs", async () => {
    const view = await mount();
    view.unmount();
    await settle();
    expect(cmds()).toEqual(["stop_auth_server"]);
  });

  it("stops a server whose start answers after the view was left, without opening the browser", async () => {
    serverReplies();
    const starts = fake.hold("start_auth_server");
    const view = await mount();
    await clickSignIn();
    view.unmount();
    await settle();
    starts[0].resolve(PORT);
    await settle();
    expect(cmds().at(-1)).toBe("stop_auth_server");
    expect(fake.callsOf("plugin:shell|open")).toEqual([]);
    await advance(3000);
    expect(fake.callsOf("poll_auth_server")).toEqual([]);
  });
});

describe("manual token", () => {
  function openManual() {
    fireEvent.click(screen.getByText("🔧 Enter token manually (if auto-redirect fails)"));
  }

  function textArea(): HTMLTextAreaElement {
    return screen.getByPlaceholderText("Paste the JWT token here…") as HTMLTextAreaElement;
  }

  async function submit(text: string) {
    fireEvent.change(textArea(), { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "Submit" }));
    await settle();
  }

  it("shows its guide and the text area with its id", async () => {
    await mount();
    openManual();
    expect(screen.getByText("Quick guide:")).toBeTruthy();
    expect(screen.getByText("token box")).toBeTruthy();
    expect(screen.getByText("📋 Copy Token")).toBeTruthy();
    expect(screen.getByText("Ctrl+V").tagName).toBe("KBD");
    expect(textArea().id).toBe("manual-token-input");
    expect(screen.getByLabelText("Sign-in token")).toBe(textArea());
  });

  it("signs in with a pasted token, white space around it removed", async () => {
    serverReplies();
    await mount();
    openManual();
    await submit(`  ${ALICE_TOKEN}\n`);
    expect(lines).toContain("log [lumivane:auth] [telemetry] handoff_tier=manual_paste");
    expectSignedIn("alice", "alice@example.com");
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBe(ALICE_TOKEN);
    expect(fake.callsOf("set_desktop_auth")).toEqual([{ cmd: "set_desktop_auth", args: { token: ALICE_TOKEN } }]);
  });

  it.each([
    ["three parts that do not decode", "header.not-json.signature", "Invalid token received"],
    ["two parts", "header.payload", NOT_A_TOKEN_MESSAGE],
    ["four parts", "a.b.c.d", NOT_A_TOKEN_MESSAGE],
    ["an expired token", makeToken({ ...ALICE, exp: 1 }), "Token expired"],
  ])("refuses %s and keeps the text", async (_name, text, message) => {
    serverReplies();
    await mount();
    openManual();
    await submit(text);
    expect(errorBox()).toBe(message);
    expect(textArea().value).toBe(text);
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
  });

  it("does nothing for white space only", async () => {
    await mount();
    openManual();
    await submit("   \n\t ");
    expect(errorBox()).toBeNull();
    expect(cmds()).toEqual([]);
    expect(authLines()).toEqual([]);
    expect(textArea().value).toBe("   \n\t ");
  });
});

describe("signed-in layout", () => {
  it.each([
    ["alice", "A"],
    ["émile", "É"],
    ["Zoë", "Z"],
    ["😀 Sam", "😀"],
    ["", "?"],
    [undefined, "?"],
  ])("shows the avatar letter for name %s", async (name, letter) => {
    serverReplies();
    localStorage.setItem(TOKEN_STORAGE_KEY, makeToken({ sub: "u1", exp: IN_A_DAY, name, email: "e@example.com" }));
    await mount();
    expect(screen.getByText(letter)).toBeTruthy();
    if (name) expect(screen.getByText(name)).toBeTruthy();
    expect(screen.getByText("e@example.com")).toBeTruthy();
  });

  it("links to the account page in a new window without a referrer", async () => {
    serverReplies();
    localStorage.setItem(TOKEN_STORAGE_KEY, ALICE_TOKEN);
    await mount();
    const link = screen.getByRole("link", { name: "Manage Account" }) as HTMLAnchorElement;
    expect(link.href).toBe("https://accounts.lumivane.example/user");
    expect(link.target).toBe("_blank");
    expect(link.rel.split(" ")).toContain("noreferrer");
  });

  it("signs out: forgets the token on both sides and says so", async () => {
    serverReplies();
    localStorage.setItem(TOKEN_STORAGE_KEY, ALICE_TOKEN);
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    await settle();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(fake.callsOf("clear_desktop_auth")).toHaveLength(1);
    expect(toasts()).toEqual(["[auth] Signed out (warning)"]);
    expect(signInButton().disabled).toBe(false);
  });

  it("signs out even when the program refuses to forget", async () => {
    serverReplies();
    fake.fail("clear_desktop_auth", "refused");
    localStorage.setItem(TOKEN_STORAGE_KEY, ALICE_TOKEN);
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    await settle();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(lines).toContain("error [lumivane:auth] clear_desktop_auth failed: refused");
    expect(signInButton()).toBeTruthy();
  });
});

describe("payload fields that are not texts", () => {
  // The token a user can paste: its name is the object {"a": 1}.
  const PASTED = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1IiwiZXhwIjo0MTAyNDQ0ODAwLCJuYW1lIjp7ImEiOjF9fQ.c2ln";

  it.each([
    ["an object name", { name: { a: 1 }, email: "e@example.com" }, ["e@example.com"]],
    ["a numeric name and a list for e-mail", { name: 5, email: ["e@example.com"] }, []],
    ["null for both", { name: null, email: null }, []],
  ])("%s: signed in with them left out", async (_name, fields, shownLines) => {
    serverReplies();
    localStorage.setItem(TOKEN_STORAGE_KEY, makeToken({ sub: "u1", exp: IN_A_DAY, ...fields }));
    await mount();
    expect(screen.getByText("?")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign Out" })).toBeTruthy();
    for (const line of shownLines) expect(screen.getByText(line)).toBeTruthy();
    expect(document.body.textContent).not.toContain("[object Object]");
  });

  it("signs in with the pasted token and signs out again", async () => {
    serverReplies();
    await mount();
    fireEvent.click(screen.getByText("🔧 Enter token manually (if auto-redirect fails)"));
    fireEvent.change(screen.getByPlaceholderText("Paste the JWT token here…"), { target: { value: PASTED } });
    fireEvent.click(screen.getByRole("button", { name: "Submit" }));
    await settle();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBe(PASTED);
    expect(screen.getByText("?")).toBeTruthy();
    expect(lines).toContain("log [lumivane:auth] [stage.7] user= u email= undefined");

    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    await settle();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(signInButton().disabled).toBe(false);
  });
});

describe("a signed-in layout that fails to draw", () => {
  it("shows the error in its place with a way back and Sign Out, which signs out", async () => {
    serverReplies();
    brokenIcon.on = true;
    localStorage.setItem(TOKEN_STORAGE_KEY, ALICE_TOKEN);
    const { onBack } = await mount();
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Account" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back to main view" }));
    expect(onBack).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    await settle();
    expect(localStorage.getItem(TOKEN_STORAGE_KEY)).toBeNull();
    expect(fake.callsOf("clear_desktop_auth")).toHaveLength(1);
    expect(toasts()).toEqual(["[auth] Signed out (warning)"]);
    // Signed out, the view draws its usual layout again.
    expect(screen.queryByText("Something went wrong")).toBeNull();
    expect(signInButton().disabled).toBe(false);
  });
});

describe("header", () => {
  it("has the title and a back button running the back action", async () => {
    const { onBack } = await mount();
    expect(screen.getByRole("heading", { name: "Account" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe("build settings", () => {
  it("opens the sign-in page on the host the program's security policy admits", () => {
    const config = JSON.parse(
      readFileSync(resolve(__dirname, "../../../../config/lumivane.conf.json"), "utf8"),
    ) as { security: { csp: { directive: string; sources: string[] }[] } };
    const connect = config.security.csp.find((entry) => entry.directive === "connect-src");
    expect(connect?.sources).toContain(`https://${SIGN_IN_HOST}`);
  });
});

describe("the avatar's first character", () => {
  // Whole characters made of several UTF-16 units or code points.
  const cases: [string, string][] = [
    ["alice", "A"],
    ["😀 Sam", "😀"],
    ["👍🏽 ok", "👍🏽"],
    ["👩‍💻 dev", "👩‍💻"],
    ["🇫🇷 Anne", "🇫🇷"],
    ["e\u0301mile", "E\u0301"],
    ["𝒜da", "𝒜"],
  ];

  it.each(cases)("takes the grapheme of %s", (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });

  it.each([
    ["😀 Sam", "😀"],
    ["👍🏽 ok", "👍"],
    ["𝒜da", "𝒜"],
    ["alice", "a"],
    ["", ""],
  ])("without Intl.Segmenter takes the first code point of %s", (name, first) => {
    const segmenter = Intl.Segmenter;
    try {
      Object.defineProperty(Intl, "Segmenter", { configurable: true, writable: true, value: undefined });
      expect(firstCharacter(name)).toBe(first);
    } finally {
      Object.defineProperty(Intl, "Segmenter", { configurable: true, writable: true, value: segmenter });
    }
  });
});
