import { useEffect, useRef, useState } from "react";
import { Clock, Pause } from "lucide-react";
import { Button } from "../components/Button";
import { invoke } from "../lib/native";
import type { AudioStatus } from "../lib/records";

/** Length of the break the overlay counts down. */
const BREAK_SECONDS = 600;

export interface BreakOverlayProps {
  onDismiss: () => void;
  /** Set while a modal layer (the safety gate) is drawn over it. */
  inert?: boolean;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

export function formatCountdown(secondsLeft: number): string {
  return `${twoDigits(Math.floor(secondsLeft / 60))}:${twoDigits(secondsLeft % 60)}`;
}

/** The overlay's two lines about the audio, for sound running or not. */
export function breakAudioLines(audioPlaying: boolean): { rest: string; safety: string } {
  return audioPlaying
    ? {
        rest: "Your audio is still playing. Pause it and rest your ears for the 10-minute break.",
        safety: "Binaural audio is still playing — pause it for your safety",
      }
    : {
        rest: "Your audio is paused. Rest your ears for the 10-minute break.",
        safety: "Binaural audio is paused — rest your ears",
      };
}

/**
 * Whether the player sounds: only the "playing" transport does. Paused,
 * stopped (no engine), not started, or "error" (a stream that died under a
 * playing tone) is silence.
 */
export function audioSounds(status: AudioStatus): boolean {
  return status.transport_state === "playing";
}

/**
 * The 10-minute break called for after 90 minutes of play. It only informs:
 * nothing pauses at a break, so while the tone plays its text says so and
 * asks the user to pause it. The player's state is read with each tick of
 * the countdown, so the text follows a pause or a stop made meanwhile (the
 * tray's items); nothing is read once the overlay is gone.
 */
export function BreakOverlay({ onDismiss, inert = false }: BreakOverlayProps) {
  const [secondsLeft, setSecondsLeft] = useState(BREAK_SECONDS);
  const left = useRef(BREAK_SECONDS);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  // The break is called for while the tone plays, so that is the start.
  const [audioPlaying, setAudioPlaying] = useState(true);
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // What lies beneath is inert while the overlay is up, so focus starts on
    // the card: a stray key does not dismiss it, Tab reaches "I understand".
    card.current?.focus({ preventScroll: true });
  }, []);

  useEffect(() => {
    let mounted = true;
    // A failed read keeps the lines as they are.
    const readState = () => {
      invoke<AudioStatus>("get_status").then(
        (status) => {
          if (mounted) setAudioPlaying(audioSounds(status));
        },
        () => undefined,
      );
    };
    readState();
    const timer = setInterval(() => {
      if (left.current <= 1) {
        clearInterval(timer);
        left.current = 0;
        setSecondsLeft(0);
        dismiss.current();
        return;
      }
      readState();
      left.current -= 1;
      setSecondsLeft(left.current);
    }, 1000);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  const lines = breakAudioLines(audioPlaying);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm"
      inert={inert}
    >
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="break-title"
        tabIndex={-1}
        className="w-full max-w-sm rounded-2xl border border-surface-light bg-surface p-6 text-center shadow-2xl focus:outline-none"
      >
        <div className="mx-auto mb-4 flex h-12 w-12 items-center justify-center rounded-xl bg-plume-600/20">
          <Clock size={24} className="text-plume-400" aria-hidden />
        </div>
        <h2 id="break-title" className="mb-2 text-lg font-bold">
          Time for a Break
        </h2>
        <p className="mb-4 text-sm text-text-secondary">
          You've been using LumiVane for 90 minutes. Taking breaks is important for your auditory health.
        </p>
        <div className="mb-4 font-mono text-4xl font-bold text-plume-400" aria-live="polite">
          {formatCountdown(secondsLeft)}
        </div>
        <p className="mb-3 text-xs text-text-secondary">
          {lines.rest}
        </p>
        <p className="mb-4 flex items-center justify-center gap-1.5 text-xs text-amber-400">
          <Pause size={12} aria-hidden />
          {lines.safety}
        </p>
        <Button variant="ghost" size="sm" onClick={onDismiss}>
          I understand
        </Button>
      </div>
    </div>
  );
}
