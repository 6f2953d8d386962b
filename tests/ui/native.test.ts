import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  exitApp,
  invoke,
  listen,
  openUrl,
  type LumiVaneIpc,
  type NativeEvent,
} from "../../ui/src/lib/native";

type Answer = (args: Record<string, unknown>) => unknown;

// Stands in for the object the shell injects: a callback registry like the
// real one, and commands answered by per-test handlers (an unknown command
// rejects as the shell's dispatcher does).
class FakeBridge implements LumiVaneIpc {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  readonly answers = new Map<string, Answer>();
  readonly unregistered: number[] = [];
  private readonly callbacks = new Map<number, (data: unknown) => void>();
  private nextId = 1;

  invoke(cmd: string, args: object): Promise<unknown> {
    const plain = args as Record<string, unknown>;
    this.calls.push({ cmd, args: plain });
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(new Error(`Command ${cmd} not found`));
    try {
      return Promise.resolve(answer(plain));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  transformCallback(fn: (data: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.unregistered.push(id);
    this.callbacks.delete(id);
  }

  runCallback(id: number, data: unknown): void {
    this.callbacks.get(id)?.(data);
  }

  registered(id: number): boolean {
    return this.callbacks.has(id);
  }
}

function install(bridge: LumiVaneIpc | undefined): void {
  Object.defineProperty(window, "__LUMIVANE_IPC__", { value: bridge, configurable: true });
}

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  install(bridge);
});

afterEach(() => {
  install(undefined);
  vi.useRealTimers();
});

describe("invoke", () => {
  it("passes the command and its arguments and resolves with the answer", async () => {
    bridge.answers.set("get_status", (args) => ({ playing: true, echo: args }));

    await expect(invoke("get_status", { volume: 0.5 })).resolves.toEqual({
      playing: true,
      echo: { volume: 0.5 },
    });
    await invoke("get_status");
    expect(bridge.calls.map((c) => c.args)).toEqual([{ volume: 0.5 }, {}]);
  });

  it.each([
    ["an Error from the bridge", () => Promise.reject(new Error("Command x not allowed by ACL")), "Command x not allowed by ACL"],
    ["a plain string", () => Promise.reject("database is locked"), "database is locked"],
    ["a synchronous throw", () => { throw new TypeError("Do not know how to serialize a BigInt"); }, "Do not know how to serialize a BigInt"],
  ])("rejects with the error text as a string for %s", async (_kind, fails, text) => {
    vi.spyOn(bridge, "invoke").mockImplementation(fails);
    const reason = await invoke("x").catch((e: unknown) => e);
    expect(reason).toBe(text);
  });

  it("gives up after 30 s when no answer comes", async () => {
    vi.useFakeTimers();
    vi.spyOn(bridge, "invoke").mockImplementation(() => new Promise(() => {}));
    let outcome = "pending";
    invoke("set_volume", { volume: 1 }).catch((e: unknown) => (outcome = `rejected: ${e}`));

    await vi.advanceTimersByTimeAsync(29_999);
    expect(outcome).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe("rejected: IPC call set_volume timed out");
  });

  it("clears its timer once answered", async () => {
    vi.useFakeTimers();
    bridge.answers.set("ping", () => null);
    bridge.answers.set("fail", () => { throw new Error("no"); });

    await invoke("ping");
    await invoke("fail").catch(() => undefined);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("without the bridge", () => {
  it.each([
    ["invoke", () => invoke("get_status")],
    ["listen", () => listen("tray-toggle", () => {})],
    ["openUrl", () => openUrl("https://example.org/")],
    ["exitApp", () => exitApp()],
  ])("%s rejects with the bridge's absence", async (_name, call) => {
    install(undefined);
    await expect(call()).rejects.toBe("IPC bridge unavailable");
  });
});

describe("listen", () => {
  beforeEach(() => {
    bridge.answers.set("plugin:event|listen", () => 41);
    bridge.answers.set("plugin:event|unlisten", () => null);
  });

  it("registers a callback, subscribes with its id and delivers events to the handler", async () => {
    const seen: Array<NativeEvent<{ minutes: number }>> = [];
    await listen<{ minutes: number }>("break-required", (e) => seen.push(e));

    expect(bridge.calls).toEqual([
      { cmd: "plugin:event|listen", args: { event: "break-required", handler: 1 } },
    ]);
    const delivered = { event: "break-required", id: 41, payload: { minutes: 90 } };
    bridge.runCallback(1, delivered);
    expect(seen).toEqual([delivered]);
  });

  it("unlisten unregisters the callback and unsubscribes the event id, once", async () => {
    const handler = vi.fn();
    const unlisten = await listen("tray-toggle", handler);

    unlisten();
    unlisten();
    bridge.runCallback(1, { event: "tray-toggle", id: 41, payload: null });

    expect(handler).not.toHaveBeenCalled();
    expect(bridge.unregistered).toEqual([1]);
    expect(bridge.calls.slice(1)).toEqual([
      { cmd: "plugin:event|unlisten", args: { event: "tray-toggle", eventId: 41 } },
    ]);
  });

  it("drops its callback when the subscription is refused", async () => {
    bridge.answers.set("plugin:event|listen", () => {
      throw new Error("Command plugin:event|listen not allowed by ACL");
    });

    await expect(listen("tray-toggle", () => {})).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(bridge.registered(1)).toBe(false);
  });

  it("a failed unsubscribe leaves no unhandled rejection", async () => {
    const unlisten = await listen("tray-toggle", () => {});
    bridge.answers.delete("plugin:event|unlisten");
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      unlisten();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});

describe("module commands", () => {
  it.each([
    ["openUrl", () => openUrl("https://sign-in.example.org/login?x=1"), "plugin:shell|open", { path: "https://sign-in.example.org/login?x=1" }],
    ["exitApp()", () => exitApp(), "plugin:process|exit", { code: 0 }],
    ["exitApp(3)", () => exitApp(3), "plugin:process|exit", { code: 3 }],
  ])("%s sends %s with its arguments and resolves with nothing", async (_name, call, cmd, args) => {
    bridge.answers.set(cmd, () => null);
    await expect(call()).resolves.toBeUndefined();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });
});
