import type { ReactNode } from "react";
import { ArrowLeft } from "lucide-react";
import { Button } from "./Button";

export interface ViewHeaderProps {
  title: string;
  onBack: () => void;
  /** Drawn at the right end of the header. */
  children?: ReactNode;
}

/** The sticky header of a view other than the main one: back button, title, and the view's own extras. */
export function ViewHeader({ title, onBack, children }: ViewHeaderProps) {
  return (
    <header className="sticky top-0 z-10 flex items-center gap-2 border-b border-surface-lighter bg-surface/95 px-4 py-3 backdrop-blur">
      <Button variant="ghost" size="sm" className="px-2" aria-label="Back" onClick={onBack}>
        <ArrowLeft size={16} aria-hidden />
      </Button>
      <h1 className="text-base font-semibold">{title}</h1>
      {children}
    </header>
  );
}
