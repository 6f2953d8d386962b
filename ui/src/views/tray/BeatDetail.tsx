import { bandInfo } from "../../lib/display";
import { earFrequencies } from "./status";

export interface BeatDetailProps {
  carrier: number;
  beat: number;
  bandKey: string;
}

/** The tone each ear hears and the difference between them, which is the beat. */
export function BeatDetail({ carrier, beat, bandKey }: BeatDetailProps) {
  const { left, right } = earFrequencies(carrier, beat);
  const band = bandInfo(bandKey);
  const columns = [
    { label: "Left ear", value: `${left} Hz` },
    { label: "Carrier", value: `${carrier} Hz` },
    { label: "Right ear", value: `${right} Hz` },
  ];
  return (
    <section aria-label="Beat detail" className="rounded-xl bg-surface-light p-3">
      <div className="grid grid-cols-3 gap-2 text-center">
        {columns.map((column) => (
          <div key={column.label} className="flex flex-col gap-1">
            <span className="text-[11px] text-text-secondary">{column.label}</span>
            <span className="font-mono text-sm">{column.value}</span>
          </div>
        ))}
      </div>
      <p className="mt-2 text-center text-xs text-text-secondary">{`Difference: ${beat} Hz → ${band.range}`}</p>
    </section>
  );
}
