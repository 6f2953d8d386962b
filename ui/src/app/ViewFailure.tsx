import type { ReactNode } from "react";
import { AlertTriangle } from "lucide-react";
import { Button } from "../components/Button";

export interface ViewFailureProps {
  onBack: () => void;
  /** Further ways out that only the failed view knows, drawn under the back button. */
  children?: ReactNode;
}

/** What a view's area shows when the view could not be drawn: a short error and the way back. */
export function ViewFailure({ onBack, children }: ViewFailureProps) {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 bg-surface p-6 text-center">
      <AlertTriangle size={24} className="text-amber-400" aria-hidden />
      <p className="text-sm font-medium">Something went wrong</p>
      <p className="text-xs text-text-secondary">This view could not be shown.</p>
      <Button variant="secondary" size="sm" onClick={onBack}>
        Back to main view
      </Button>
      {children}
    </div>
  );
}
