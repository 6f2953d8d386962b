import { useCallback, useEffect, useRef, useState } from "react";
import { Plus, Trash2 } from "lucide-react";
import { Button } from "../../components/Button";
import { ReadFailure } from "../../components/ReadFailure";
import { ViewHeader } from "../../components/ViewHeader";
import { cn } from "../../components/cn";
import { BAND_INFO, CONTEXT_INFO, bandInfo, contextInfo } from "../../lib/display";
import { errorText, invoke } from "../../lib/native";
import type { ContextMapping } from "../../lib/records";
import { showToast } from "../../toasts/store";
import {
  EMPTY_FORM,
  PATTERN_PLACEHOLDER,
  PATTERN_TYPES,
  bandLowerBound,
  mappingOfForm,
  type MappingForm,
  type PatternType,
} from "./form";

export interface MappingsViewProps {
  onBack: () => void;
}

// The form's selects and text fields, marked alike when they have the keyboard focus.
const FIELD =
  "h-9 rounded-lg border border-surface-lighter bg-surface px-2 text-sm text-text-primary focus:outline-none focus-visible:focus-outline";

/** The user's context-mapping rules: list, add, switch on and off, delete. */
export function MappingsView({ onBack }: MappingsViewProps) {
  const [mappings, setMappings] = useState<ContextMapping[]>([]);
  const [formShown, setFormShown] = useState(false);
  const [form, setForm] = useState<MappingForm>(EMPTY_FORM);
  // The error of a first read that failed: no list is known yet, so none is
  // drawn as empty. A later failed read keeps the list it had.
  const [loadError, setLoadError] = useState("");

  // Answers that arrive after the view was left must not touch it.
  const mounted = useRef(true);
  const loaded = useRef(false);

  const fetchMappings = useCallback(() => {
    invoke<ContextMapping[]>("get_mappings").then(
      (list) => {
        if (!mounted.current) return;
        loaded.current = true;
        setMappings(list);
        setLoadError("");
      },
      (error: unknown) => {
        console.error("Failed to fetch mappings:", error);
        if (mounted.current && !loaded.current) setLoadError(errorText(error));
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    fetchMappings();
    return () => {
      mounted.current = false;
    };
  }, [fetchMappings]);

  const change = (fields: Partial<MappingForm>) => setForm((current) => ({ ...current, ...fields }));

  const addMapping = () => {
    const mapping = mappingOfForm(form);
    if (!mapping) return;
    invoke("save_mapping", { mapping }).then(
      () => {
        if (!mounted.current) return;
        change({ pattern: "" });
        setFormShown(false);
        fetchMappings();
      },
      (error: unknown) => {
        console.error("[lumivane:billing] Failed to add mapping:", error);
        showToast("lumivane:billing", errorText(error));
      },
    );
  };

  const toggleMapping = (row: ContextMapping) => {
    invoke("save_mapping", { mapping: { ...row, enabled: !row.enabled } }).then(
      () => {
        if (mounted.current) fetchMappings();
      },
      (error: unknown) => console.error("Failed to toggle mapping:", error),
    );
  };

  const deleteMapping = (row: ContextMapping) => {
    if (row.id == null) return;
    invoke("delete_mapping", { id: row.id }).then(
      () => {
        if (mounted.current) fetchMappings();
      },
      (error: unknown) => {
        console.error("[lumivane:billing] Failed to delete mapping:", error);
        showToast("lumivane:billing", errorText(error));
      },
    );
  };

  return (
    <div className="h-full overflow-y-auto">
      <ViewHeader title="Context Mappings" onBack={onBack}>
        <Button size="sm" className="ml-auto" onClick={() => setFormShown(true)}>
          <Plus size={14} aria-hidden />
          Add
        </Button>
      </ViewHeader>

      <div className="flex flex-col gap-4 p-4">
        {formShown && (
          <div className="flex flex-col gap-3 rounded-lg border border-surface-lighter bg-surface-light p-4">
            <h2 className="text-sm font-medium">New Mapping</h2>
            <div className="flex gap-2">
              <select
                aria-label="Pattern type"
                className={cn(FIELD, "flex-1")}
                value={form.patternType}
                onChange={(event) => change({ patternType: event.target.value as PatternType })}
              >
                {PATTERN_TYPES.map(({ value, label }) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
              <input
                type="text"
                aria-label="Pattern"
                className={cn(FIELD, "min-w-0 flex-2 font-mono")}
                placeholder={PATTERN_PLACEHOLDER[form.patternType]}
                value={form.pattern}
                onChange={(event) => change({ pattern: event.target.value })}
              />
            </div>
            {/* Each select keeps at least the width of its longest entry (a
                flex item's automatic minimum); where the card is too narrow
                for all three, the row wraps instead of cutting the entry. */}
            <div className="flex flex-wrap gap-2">
              <select
                aria-label="Context"
                className={cn(FIELD, "flex-1")}
                value={form.context}
                onChange={(event) => change({ context: event.target.value })}
              >
                {Object.entries(CONTEXT_INFO).map(([key, info]) => (
                  <option key={key} value={key}>
                    {`${info.emoji} ${info.label}`}
                  </option>
                ))}
              </select>
              <select
                aria-label="Band"
                className={cn(FIELD, "flex-1")}
                value={form.band}
                onChange={(event) => {
                  const band = event.target.value;
                  change({ band, frequency: String(bandLowerBound(band)) });
                }}
              >
                {Object.entries(BAND_INFO).map(([key, info]) => (
                  <option key={key} value={key}>
                    {`${info.emoji} ${info.name} (${info.range})`}
                  </option>
                ))}
              </select>
              <input
                type="number"
                aria-label="Frequency"
                className={cn(FIELD, "w-20")}
                min={1}
                max={40}
                step={0.5}
                value={form.frequency}
                onChange={(event) => change({ frequency: event.target.value })}
              />
            </div>
            <div className="flex justify-end gap-2">
              <Button variant="ghost" size="sm" onClick={() => setFormShown(false)}>
                Cancel
              </Button>
              <Button size="sm" onClick={addMapping}>
                Save Mapping
              </Button>
            </div>
          </div>
        )}

        <p className="text-xs text-text-secondary">
          Map apps and URLs to beat profiles. Context determines which binaural beat plays automatically.
        </p>

        {loadError ? (
          <ReadFailure error={loadError} onRetry={fetchMappings} />
        ) : mappings.length === 0 ? (
          <p className="py-8 text-center text-sm text-text-secondary">
            No custom mappings yet. Add one to override default behavior.
          </p>
        ) : (
          <ul className="flex flex-col gap-2">
            {mappings.map((row) => (
              <MappingRow
                key={row.id ?? `${row.pattern_type}\u0000${row.pattern}`}
                row={row}
                onToggle={() => toggleMapping(row)}
                onDelete={() => deleteMapping(row)}
              />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

interface MappingRowProps {
  row: ContextMapping;
  onToggle: () => void;
  onDelete: () => void;
}

function MappingRow({ row, onToggle, onDelete }: MappingRowProps) {
  const context = contextInfo(row.context_type);
  const band = bandInfo(row.beat_type);
  return (
    <li
      className={cn(
        "flex items-center gap-3 rounded-lg p-3 transition-colors",
        row.enabled ? "bg-surface-light/50 hover:bg-surface-light" : "opacity-40",
      )}
    >
      <button
        type="button"
        role="switch"
        aria-checked={row.enabled}
        title={row.enabled ? "Enabled" : "Disabled"}
        onClick={onToggle}
        className={cn(
          "h-2.5 w-2.5 shrink-0 rounded-full focus:outline-none focus-visible:ring-2 focus-visible:ring-plume-500",
          row.enabled ? "bg-plume-500" : "bg-surface-lighter",
        )}
      />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex min-w-0 items-baseline gap-2">
          <span className="truncate font-mono text-sm text-text-primary">{row.pattern}</span>
          <span className="shrink-0 text-[10px] text-text-secondary">{row.pattern_type.toUpperCase()}</span>
        </div>
        <span className="text-xs text-text-secondary">
          {`${context.emoji} ${context.label} → ${band.emoji} ${band.name} ${row.beat_frequency} Hz`}
        </span>
      </div>
      <Button
        variant="ghost"
        size="sm"
        className="px-2 hover:text-red-400"
        aria-label="Delete mapping"
        onClick={onDelete}
      >
        <Trash2 size={14} aria-hidden />
      </Button>
    </li>
  );
}
