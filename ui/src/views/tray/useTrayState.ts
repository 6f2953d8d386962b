// The main view's state and the actions on it: the status refresh, the play
// toggle, the volume and the mode. Each answer updates the state when it
// arrives; requests are never queued behind one another.
import { useCallback, useState } from "react";
import { invoke } from "../../lib/native";
import type { AudioStatus } from "../../lib/records";
import { showToast } from "../../toasts/store";
import { firstChars } from "./text";
import { isSounding, nextSelectedMode, sameStatus } from "./status";

export interface TrayState {
  /** The last status received, or null before the first answer. */
  status: AudioStatus | null;
  /** Sound running, as the play button and the session tick take it. */
  playing: boolean;
  /** The mode selector's value. */
  selectedMode: string;
  refresh: () => Promise<void>;
  togglePlayback: () => void;
  changeVolume: (volume: number) => void;
  changeMode: (mode: string) => void;
}

export function useTrayState(): TrayState {
  const [status, setStatus] = useState<AudioStatus | null>(null);
  const [playing, setPlaying] = useState(false);
  const [selectedMode, setSelectedMode] = useState("auto");

  const refresh = useCallback(async () => {
    let answer: AudioStatus;
    try {
      answer = await invoke<AudioStatus>("get_status");
    } catch (error) {
      console.error("Failed to get status:", error);
      return;
    }
    // The poll brings the same record most of the time; keeping the old
    // object then spares a drawing and the scroll that follows a change.
    setStatus((previous) => (sameStatus(previous, answer) ? previous : answer));
    setPlaying(isSounding(answer));
    setSelectedMode((current) => nextSelectedMode(current, answer));
  }, []);

  // The answer shows at once; the refresh that follows brings the rest of
  // the record (state, error) without waiting for the next poll.
  const togglePlayback = useCallback(() => {
    invoke<boolean>("toggle_playback").then(
      (answer) => {
        const now = answer === true;
        setPlaying(now);
        console.log("[lumivane:transport] toggle_playback →", now ? "playing" : "paused");
        return refresh();
      },
      (error: unknown) => {
        console.error("[lumivane:transport] toggle_playback failed:", error);
        showToast("lumivane:transport", firstChars(String(error), 200));
      },
    );
  }, [refresh]);

  const changeVolume = useCallback(
    (volume: number) => {
      invoke<null>("set_volume", { volume }).then(
        () => refresh(),
        (error: unknown) => console.error("Volume change failed:", error),
      );
    },
    [refresh],
  );

  // On failure the selector keeps the value it had.
  const changeMode = useCallback(
    (mode: string) => {
      if (mode === "auto" || mode === "") {
        invoke<string>("resume_auto_detect").then(
          () => {
            setSelectedMode("auto");
            return refresh();
          },
          (error: unknown) => console.error("Resume auto failed:", error),
        );
        return;
      }
      invoke<string>("set_manual_override", { contextType: mode }).then(
        () => {
          setSelectedMode(mode);
          return refresh();
        },
        (error: unknown) => console.error("Override failed:", error),
      );
    },
    [refresh],
  );

  return { status, playing, selectedMode, refresh, togglePlayback, changeVolume, changeMode };
}
