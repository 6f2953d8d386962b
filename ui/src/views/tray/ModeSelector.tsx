import { useId } from "react";
import { RefreshCw } from "lucide-react";
import { Button } from "../../components/Button";
import { MODE_ENTRIES, selectorChoice } from "./modes";

export interface ModeSelectorProps {
  mode: string;
  /** Detection is off: offer the way back beside the selector. */
  showAuto: boolean;
  onChange: (mode: string) => void;
}

/** The "Mode" label, the "Auto" button while an override is in force, and the selector. */
export function ModeSelector({ mode, showAuto, onChange }: ModeSelectorProps) {
  const id = useId();
  const choice = selectorChoice(mode);
  return (
    <>
      <label htmlFor={id} className="text-sm text-text-secondary">
        Mode
      </label>
      <div className="ml-auto flex items-center gap-2">
        {showAuto && (
          <Button variant="ghost" size="sm" className="h-7 px-2" onClick={() => onChange("auto")}>
            <RefreshCw size={12} aria-hidden />
            Auto
          </Button>
        )}
        <select
          id={id}
          value={choice.value}
          onChange={(event) => onChange(event.target.value)}
          className="h-8 rounded-lg border border-surface-lighter bg-surface-light px-2 text-xs text-text-primary focus:outline-none focus-visible:focus-outline"
        >
          {MODE_ENTRIES.map((entry) => (
            <option key={entry.value} value={entry.value}>
              {entry.text}
            </option>
          ))}
          {choice.extra && (
            <option value={choice.extra.value} disabled>
              {choice.extra.text}
            </option>
          )}
        </select>
      </div>
    </>
  );
}
