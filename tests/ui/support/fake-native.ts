// The stand-in for ui/src/lib/native.ts that every page suite uses:
//
//   vi.mock("../../ui/src/lib/native", async () => (await import("./support/fake-native")).nativeModule);
//
// It records every call, answers it from per-test replies (a value, a
// function of the arguments, or a failure text), rejects commands without a
// reply as the program's dispatcher does, and delivers events to the
// listeners the page registered. openUrl and exitApp go through the same
// invoke under the shell's command names, so their failures are set the same way.
// Call fake.reset() in beforeEach; do not combine it with vi.resetModules(),
// which would give the page a second, different fake.
import type { NativeEvent, UnlistenFn } from "../../../ui/src/lib/native";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

/** A command answer the test settles by hand, to see the page before and after it arrives. */
export interface Pending {
  resolve(value: unknown): void;
  reject(text: string): void;
}

class FakeNative {
  readonly calls: Call[] = [];
  private readonly replies = new Map<string, Reply>();
  private readonly held = new Map<string, Pending[]>();
  private readonly listeners = new Map<string, Set<(event: NativeEvent<unknown>) => void>>();
  private readonly listenFailures = new Map<string, string>();
  private nextEventId = 1;

  /** Answers `cmd` with `value`, or with what `value(args)` returns (a throw becomes the error text). */
  reply(cmd: string, value: unknown): this {
    this.replies.set(cmd, typeof value === "function" ? (value as Reply) : () => value);
    return this;
  }

  /** Fails `cmd` with the error text. */
  fail(cmd: string, text: string): this {
    this.replies.set(cmd, () => {
      throw text;
    });
    return this;
  }

  /** Holds every later call of `cmd` until the test settles it through the returned list. */
  hold(cmd: string): Pending[] {
    const pending: Pending[] = [];
    this.held.set(cmd, pending);
    this.replies.delete(cmd);
    return pending;
  }

  /** Makes subscribing to `event` fail with the text. */
  failListen(event: string, text: string): this {
    this.listenFailures.set(event, text);
    return this;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  /** Delivers an event to every listener the page holds for it. */
  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])])
      handler({ event, id: this.nextEventId++, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  reset(): void {
    this.calls.length = 0;
    this.replies.clear();
    this.held.clear();
    this.listeners.clear();
    this.listenFailures.clear();
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    const pending = this.held.get(cmd);
    if (pending) {
      return new Promise<T>((resolve, reject) => {
        pending.push({ resolve: (value) => resolve(value as T), reject });
      });
    }
    const reply = this.replies.get(cmd);
    if (!reply) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(reply(args) as T);
    } catch (text) {
      return Promise.reject(text);
    }
  }

  async listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
    const failure = this.listenFailures.get(event);
    if (failure !== undefined) throw failure;
    const wrapped = handler as (event: NativeEvent<unknown>) => void;
    const set = this.listeners.get(event) ?? new Set();
    set.add(wrapped);
    this.listeners.set(event, set);
    return () => {
      set.delete(wrapped);
    };
  }
}

export const fake = new FakeNative();

/** The module that replaces ui/src/lib/native.ts. */
export const nativeModule = {
  INVOKE_TIMEOUT_MS: 30_000,
  errorText: (reason: unknown) =>
    typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason),
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => fake.invoke<T>(cmd, args),
  listen: <T>(event: string, handler: (event: NativeEvent<T>) => void) => fake.listen(event, handler),
  openUrl: async (url: string) => {
    await fake.invoke("plugin:shell|open", { path: url });
  },
  exitApp: async (code = 0) => {
    await fake.invoke("plugin:process|exit", { code });
  },
};
