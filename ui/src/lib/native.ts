// The page's only way to the program. Views call these functions and never
// touch the injected bridge or window.webkit themselves, so tests can stand in
// a fake for this module alone.

/** The object the shell injects into the program's own page at document start. */
export interface LumiVaneIpc {
  /** Resolves with the command's JSON result; rejects with an Error carrying the error text. */
  invoke(cmd: string, args: object): Promise<unknown>;
  /** Keeps `fn` under a fresh integer id, to be called through `runCallback`. */
  transformCallback(fn: (data: unknown) => void): number;
  unregisterCallback(id: number): void;
  /** Called by the shell to deliver events; unknown ids are ignored. */
  runCallback(id: number, data: unknown): void;
}

declare global {
  interface Window {
    readonly __LUMIVANE_IPC__?: LumiVaneIpc;
  }
}

/** One delivered event, as the shell passes it to a listener. */
export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** A call whose answer never comes (a reply the bridge could not send) must still settle. */
export const INVOKE_TIMEOUT_MS = 30_000;

const BRIDGE_UNAVAILABLE = "IPC bridge unavailable";

function bridge(): LumiVaneIpc | undefined {
  return typeof window === "undefined" ? undefined : window.__LUMIVANE_IPC__;
}

// Views show and compare error texts, so a failure always reaches them as the
// plain text the program answered, whatever shape the bridge gave it. Views
// use it too, for whatever a failed call rejected with.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * Calls a command of the program or of one of the shell's modules.
 * Rejects with the error text as a string.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(BRIDGE_UNAVAILABLE);

  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(`IPC call ${cmd} timed out`), INVOKE_TIMEOUT_MS);
    const settle = (finish: () => void) => {
      clearTimeout(timer);
      finish();
    };

    let answer: Promise<unknown>;
    try {
      answer = ipc.invoke(cmd, args);
    } catch (thrown) {
      // Serialising the arguments can fail before any promise exists.
      settle(() => reject(errorText(thrown)));
      return;
    }
    answer.then(
      (value) => settle(() => resolve(value as T)),
      (reason: unknown) => settle(() => reject(errorText(reason))),
    );
  });
}

/**
 * Subscribes to a program event. Resolves with a function that ends the
 * subscription; calling it more than once has no further effect.
 */
export async function listen<T>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  const ipc = bridge();
  if (!ipc) throw BRIDGE_UNAVAILABLE;

  const handlerId = ipc.transformCallback((data) => handler(data as NativeEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: handlerId });
  } catch (reason) {
    ipc.unregisterCallback(handlerId);
    throw reason;
  }

  let active = true;
  return () => {
    if (!active) return;
    active = false;
    // Unregistering first means nothing reaches the handler from here on,
    // even if the shell still delivers an event queued before it unlistens.
    ipc.unregisterCallback(handlerId);
    // The page has already stopped listening; a failed unlisten only leaves a
    // dead registration in the shell, which it skips as an unknown callback.
    invoke<null>("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

/** Opens an address with the desktop's default handler (the system browser for https). */
export async function openUrl(url: string): Promise<void> {
  await invoke<null>("plugin:shell|open", { path: url });
}

/** Ends the program with the given exit code. */
export async function exitApp(code = 0): Promise<void> {
  await invoke<null>("plugin:process|exit", { code });
}
