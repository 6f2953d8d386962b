import { useEffect, useRef, useState } from "react";
import { Clock, Pause } from "lucide-react";
import { Button } from "../components/Button";

/** Length of the break the overlay counts down. */
const BREAK_SECONDS = 600;

export interface BreakOverlayProps {
  onDismiss: () => void;
}

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

export function formatCountdown(secondsLeft: number): string {
  return `${twoDigits(Math.floor(secondsLeft / 60))}:${twoDigits(secondsLeft % 60)}`;
}

/**
 * The 10-minute break called for after 90 minutes of play. It only informs:
 * nothing pauses at a break, so its text tells the user the tone plays on
 * and asks them to pause it themselves.
 */
export function BreakOverlay({ onDismiss }: BreakOverlayProps) {
  const [secondsLeft, setSecondsLeft] = useState(BREAK_SECONDS);
  const left = useRef(BREAK_SECONDS);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useEffect(() => {
    const timer = setInterval(() => {
      if (left.current <= 1) {
        clearInterval(timer);
        left.current = 0;
        setSecondsLeft(0);
        dismiss.current();
        return;
      }
      left.current -= 1;
      setSecondsLeft(left.current);
    }, 1000);
    return () => clearInterval(timer);
  }, []);

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="break-title"
        className="w-full max-w-sm rounded-2xl border border-surface-light bg-surface p-6 text-center shadow-2xl"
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
          Your audio is still playing. Pause it and rest your ears for the 10-minute break.
        </p>
        <p className="mb-4 flex items-center justify-center gap-1.5 text-xs text-amber-400">
          <Pause size={12} aria-hidden />
          Binaural audio is still playing — pause it for your safety
        </p>
        <Button variant="ghost" size="sm" onClick={onDismiss}>
          I understand
        </Button>
      </div>
    </div>
  );
}
