import { useId } from "react";

export interface SliderProps {
  min?: number;
  max?: number;
  step?: number;
  value: number;
  onChange: (value: number) => void;
  label?: string;
  showValue?: boolean;
  formatValue?: (value: number) => string;
}

/**
 * A range control drawn as track, fill and thumb, with an invisible native
 * range input on top so that mouse, touch and keyboard all work as usual.
 * The input's keyboard focus is marked on the thumb, which follows it in
 * the document for that.
 */
export function Slider({
  min = 0,
  max = 100,
  step = 1,
  value,
  onChange,
  label,
  showValue = true,
  formatValue,
}: SliderProps) {
  const id = useId();
  const percent = ((value - min) / (max - min)) * 100;
  return (
    <div className="w-full">
      {(label || showValue) && (
        <div className="mb-2 flex items-center justify-between">
          {label && (
            <label htmlFor={id} className="text-sm text-text-secondary">
              {label}
            </label>
          )}
          {showValue && (
            <span className="ml-auto font-mono text-sm text-text-primary">
              {formatValue ? formatValue(value) : value}
            </span>
          )}
        </div>
      )}
      <div className="relative h-6">
        <div className="absolute inset-x-0 top-1/2 h-1.5 -translate-y-1/2 rounded-full bg-surface-lighter">
          <div className="h-full rounded-full bg-plume-600" style={{ width: `${percent}%` }} />
        </div>
        <input
          id={id}
          type="range"
          min={min}
          max={max}
          step={step}
          value={value}
          aria-label={label}
          onChange={(event) => onChange(Number(event.target.value))}
          className="peer absolute inset-0 h-6 w-full cursor-pointer opacity-0"
        />
        <div
          className="pointer-events-none absolute top-1/2 h-4 w-4 -translate-y-1/2 rounded-full border-2 border-plume-600 bg-white peer-focus-visible:focus-outline peer-focus-visible:outline-offset-2"
          style={{ left: `calc(${percent}% - ${percent * 0.16}px)` }}
        />
      </div>
    </div>
  );
}
