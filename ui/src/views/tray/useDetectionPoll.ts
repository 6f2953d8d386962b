// What the view does when it is shown: report the output device, load the
// status, detect once and read the status again after it, and then keep
// detection running. The program has no detection timer of its own; while
// this view is shown, this poll is it.
import { useEffect } from "react";
import { invoke } from "../../lib/native";
import { showToast } from "../../toasts/store";
import { firstChars } from "./text";

/** Fixed: the stored detection interval preference is not consulted. */
export const POLL_MS = 3000;

export function useDetectionPoll(refresh: () => Promise<void>): void {
  useEffect(() => {
    invoke<string>("ping_audio").then(
      (answer) => console.log("[lumivane:transport] ping_audio →", answer),
      (error: unknown) => {
        console.error("[lumivane:transport] ping_audio FAILED:", error);
        showToast("lumivane:transport", `Audio engine offline: ${firstChars(String(error), 120)}`);
      },
    );
    void refresh();
    invoke<unknown>("detect_context")
      .catch((error: unknown) => {
        console.error("[lumivane:audio] detect_context failed:", error);
        showToast("lumivane:audio", String(error));
      })
      // The refresh above went out before this detection, which may have
      // built the engine (a first run's tone starts here): a second read
      // shows what is heard now rather than at the next poll.
      .then(() => refresh());

    // Detection and the refresh go out back to back; the program answers
    // them in that order, so the refresh already sees the new result.
    const timer = setInterval(() => {
      invoke<unknown>("detect_context").catch((error: unknown) =>
        console.error("[lumivane:audio] detect_context poll failed:", error),
      );
      void refresh();
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);
}
