// Feeds the program's continuous-play counter while sound runs: one tick as
// soon as playing starts, then one every 30 s until it stops.
import { useEffect } from "react";
import { invoke } from "../../lib/native";
import type { SessionInfo } from "../../lib/records";
import { showToast } from "../../toasts/store";

export const SESSION_TICK_MS = 30_000;

export const BREAK_MESSAGE = "Break required — 90 min session limit reached. Please take a 10-min break.";

export function useSessionTick(playing: boolean): void {
  useEffect(() => {
    if (!playing) return;
    const tick = () => {
      invoke<SessionInfo>("tick_session").then(
        (info) => {
          if (info?.break_required === true) showToast("lumivane:audio", BREAK_MESSAGE, "warning");
        },
        () => undefined,
      );
    };
    tick();
    const timer = setInterval(tick, SESSION_TICK_MS);
    return () => clearInterval(timer);
  }, [playing]);
}
