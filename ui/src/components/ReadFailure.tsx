import { AlertTriangle, RotateCcw } from "lucide-react";
import { Button } from "./Button";

export interface ReadFailureProps {
  /** The error text as the program gave it. */
  error: string;
  onRetry: () => void;
}

/** A view's data that could not be read: the program's error and a way to read again. */
export function ReadFailure({ error, onRetry }: ReadFailureProps) {
  return (
    <div className="flex flex-col items-center gap-3 p-6 text-center">
      <AlertTriangle size={24} className="text-amber-400" aria-hidden />
      <p role="alert" className="text-sm break-words text-text-secondary">
        {error}
      </p>
      <Button variant="secondary" size="sm" onClick={onRetry}>
        <RotateCcw size={14} aria-hidden />
        Try again
      </Button>
    </div>
  );
}
