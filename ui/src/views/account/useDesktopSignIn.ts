import { useCallback, useEffect, useRef, useState } from "react";
import { SIGN_IN_HOST } from "../../lib/buildSettings";
import { errorText, invoke, openUrl } from "../../lib/native";
import { decodeToken, tokenExpired, type TokenPayload } from "../../lib/token";
import { useNativeEvent } from "../../lib/useNativeEvent";
import { showToast } from "../../toasts/store";

/** Where the signed-in user's raw token is kept in the page's local storage. */
export const TOKEN_STORAGE_KEY = "lumivane_desktop_token";

/** How often a pending sign-in asks the program whether the token has arrived. */
export const POLL_PERIOD_MS = 1000;

/** After this long of "no token yet" answers the attempt ends. */
export const POLL_LIMIT_MS = 60_000;

export const LONG_WAIT_MESSAGE =
  "Sign-in took longer than expected. If you completed sign-in in the browser, the token may have been delivered via the LumiVane app directly. Check if you're now signed in, or try again.";

export const NOT_A_TOKEN_MESSAGE = "Not a valid token. Make sure you copied the full JWT.";

const TAG = "[lumivane:auth]";

/** 16 bytes from the strong random source as 32 lower-case hexadecimal digits. */
export function newStateValue(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** The desktop sign-in page for one attempt. */
export function desktopSignInUrl(state: string, port: number): string {
  return `https://${SIGN_IN_HOST}/auth/desktop?state=${encodeURIComponent(state)}&port=${port}`;
}

function readStoredToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    return null;
  }
}

/** The stored token and its payload when it is still good, read once when the view is shown. */
function storedSession(): { token: string; user: TokenPayload | null } | null {
  const token = readStoredToken();
  if (token === null) return null;
  const user = decodeToken(token);
  return { token, user: user && !tokenExpired(user, Date.now()) ? user : null };
}

export type Received = { token: string } | { error: string };

export interface DesktopSignIn {
  user: TokenPayload | null;
  waiting: boolean;
  error: string;
  startSignIn(): Promise<void>;
  /** The manual token's "Submit": the text area's content as it is. */
  submitManualToken(text: string): void;
  signOut(): void;
}

/**
 * The account view's sign-in: restore at mount, the browser sign-in through
 * the program's loopback server with its one-second poll, a pasted token,
 * and sign-out. Leaving the view ends a running attempt.
 */
export function useDesktopSignIn(): DesktopSignIn {
  const [restored] = useState(storedSession);
  const [user, setUser] = useState<TokenPayload | null>(restored?.user ?? null);
  const [waiting, setWaiting] = useState(false);
  const [error, setError] = useState("");

  const mounted = useRef(true);
  const pollTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  // Each attempt (and each cancel) takes a new number, so that an answer
  // belonging to an attempt that has ended changes nothing.
  const attempt = useRef(0);

  const cancelSignIn = useCallback(() => {
    attempt.current += 1;
    if (pollTimer.current !== null) {
      clearInterval(pollTimer.current);
      pollTimer.current = null;
    }
    invoke("stop_auth_server").catch(() => undefined);
  }, []);

  const acceptToken = useCallback(
    (received: Received) => {
      if ("error" in received) {
        console.log(`${TAG} [stage.7] error:`, received.error);
        if (mounted.current) {
          setError(received.error);
          setWaiting(false);
        }
        cancelSignIn();
        return;
      }
      const { token } = received;
      if (!token) return;
      console.log(`${TAG} [stage.6] token received len=${token.length}`);
      const payload = decodeToken(token);
      const refuse = (line: string, message: string) => {
        console.error(line);
        if (mounted.current) {
          setError(message);
          setWaiting(false);
        }
        cancelSignIn();
      };
      if (!payload) return refuse(`${TAG} [stage.6] invalid token payload`, "Invalid token received");
      if (tokenExpired(payload, Date.now())) return refuse(`${TAG} [stage.6] token expired`, "Token expired");

      console.log(`${TAG} [stage.7] user=`, String(payload.sub).slice(0, 8), "email=", payload.email);
      localStorage.setItem(TOKEN_STORAGE_KEY, token);
      if (mounted.current) {
        setUser(payload);
        setWaiting(false);
      }
      cancelSignIn();
      invoke("set_desktop_auth", { token }).catch((failure: unknown) =>
        console.error(`${TAG} set_desktop_auth failed:`, failure),
      );
      showToast("auth", "Signed in successfully", "warning");
      console.log(`${TAG} [stage.8] done — user state set`);
    },
    [cancelSignIn],
  );

  // Restore comes first at mount, then the subscriptions below.
  useEffect(() => {
    if (!restored) return;
    if (restored.user) {
      invoke("set_desktop_auth", { token: restored.token }).catch((failure: unknown) =>
        console.error(`${TAG} set_desktop_auth failed:`, failure),
      );
    } else {
      localStorage.removeItem(TOKEN_STORAGE_KEY);
    }
  }, [restored]);

  const onSubscribeError = useCallback(
    (failure: unknown) => console.error(`${TAG} Event listener setup failed:`, failure),
    [],
  );
  useNativeEvent<string>(
    "loopback-auth-token",
    ({ payload }) => {
      console.log(`${TAG} Account received token via loopback len=${payload.length}`);
      acceptToken({ token: payload });
    },
    onSubscribeError,
  );
  useNativeEvent<string>(
    "desktop-auth-token",
    ({ payload }) => {
      console.log(`${TAG} Account received token via desktop-auth-token len=${payload.length}`);
      acceptToken({ token: payload });
    },
    onSubscribeError,
  );
  useNativeEvent<string>(
    "deep-link-auth-token",
    ({ payload }) => {
      console.log(`${TAG} Account received token via deep-link (lumivane://auth) len=${payload.length}`);
      console.log(`${TAG} [telemetry] handoff_tier=deep_link`);
      acceptToken({ token: payload });
    },
    onSubscribeError,
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      cancelSignIn();
    };
  }, [cancelSignIn]);

  const startSignIn = useCallback(async () => {
    setWaiting(true);
    setError("");
    console.log(`${TAG} [stage.1] starting sign-in flow`);
    const current = ++attempt.current;
    // The view was left or the attempt ended while a step was under way.
    const abandoned = () => current !== attempt.current || !mounted.current;

    // A server left from an earlier attempt would make the start fail.
    await invoke("stop_auth_server").catch(() => undefined);
    const state = newStateValue();
    try {
      await invoke("set_pending_auth_state", { state });
    } catch (failure) {
      console.warn(`${TAG} set_pending_auth_state failed (non-fatal):`, failure);
    }

    try {
      const port = await invoke<number>("start_auth_server", { state });
      console.log(`${TAG} [stage.2] loopback server started port=${port}`);
      if (abandoned()) {
        // Nobody is left to poll this server.
        invoke("stop_auth_server").catch(() => undefined);
        return;
      }
      const address = desktopSignInUrl(state, port);
      console.log(`${TAG} [stage.3] opening browser:`, address.slice(0, 80));
      await openUrl(address);
      console.log(`${TAG} [stage.4] browser opened — waiting for callback`);
    } catch (failure) {
      console.error(`${TAG} [stage.2] start failed:`, failure);
      if (mounted.current) {
        setError(`Failed to start sign-in: ${errorText(failure)}`);
        setWaiting(false);
      }
      cancelSignIn();
      return;
    }
    if (abandoned()) return;

    let elapsed = 0;
    pollTimer.current = setInterval(() => {
      elapsed += POLL_PERIOD_MS;
      const at = elapsed;
      invoke<string | null>("poll_auth_server").then(
        (token) => {
          if (current !== attempt.current) return;
          if (token === null || token === undefined) {
            if (at < POLL_LIMIT_MS) return;
            console.warn(`${TAG} [stage.5] loopback poll timeout after ${at}ms`);
            if (mounted.current) setWaiting(false);
            cancelSignIn();
            if (readStoredToken() === null && mounted.current) setError(LONG_WAIT_MESSAGE);
            return;
          }
          console.log(`${TAG} [stage.5] token received from loopback after ${at}ms`);
          console.log(`${TAG} [telemetry] handoff_tier=loopback elapsed_ms=${at}`);
          acceptToken({ token });
        },
        (failure: unknown) => {
          if (current !== attempt.current) return;
          console.error(`${TAG} [stage.5] poll error at ${at}ms:`, failure);
          acceptToken({ error: errorText(failure) });
        },
      );
    }, POLL_PERIOD_MS);
  }, [acceptToken, cancelSignIn]);

  const submitManualToken = useCallback(
    (text: string) => {
      const token = text.trim();
      if (!token) return;
      if (token.split(".").length !== 3) {
        setError(NOT_A_TOKEN_MESSAGE);
        return;
      }
      console.log(`${TAG} [telemetry] handoff_tier=manual_paste`);
      acceptToken({ token });
    },
    [acceptToken],
  );

  const signOut = useCallback(() => {
    localStorage.removeItem(TOKEN_STORAGE_KEY);
    setUser(null);
    invoke("clear_desktop_auth").catch((failure: unknown) =>
      console.error(`${TAG} clear_desktop_auth failed:`, failure),
    );
    showToast("auth", "Signed out", "warning");
  }, []);

  return { user, waiting, error, startSignIn, submitManualToken, signOut };
}
