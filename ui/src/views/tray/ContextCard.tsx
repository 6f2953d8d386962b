import { Activity } from "lucide-react";
import { cn } from "../../components/cn";
import { PULSE } from "../../components/stepped";
import { useSteppedAnimation } from "../../components/useSteppedAnimation";
import { bandInfo, contextInfo } from "../../lib/display";

export interface ContextCardProps {
  contextKey: string;
  bandKey: string;
  beat: number;
  beatShown: boolean;
  /** Music or a meeting: the beat steps aside for the other sound. */
  silent: boolean;
  /** Idle: the beat is fading out. */
  fading: boolean;
  playing: boolean;
  appName: string;
  windowTitle: string;
}

/** The detected activity, the beat that plays for it and the window it was read from. */
export function ContextCard(props: ContextCardProps) {
  const context = contextInfo(props.contextKey);
  const band = bandInfo(props.bandKey);
  const title = props.silent ? "Paused for Audio" : props.fading ? "Fading Out" : context.label;
  const subtitle = (props.appName || "No app detected") + (props.windowTitle ? ` — ${props.windowTitle}` : "");
  const live = props.playing && !props.fading;
  const pulse = useSteppedAnimation<SVGSVGElement>(PULSE, live);

  return (
    <section aria-label="Current context" className="flex items-center gap-3 rounded-xl bg-surface-light p-3">
      <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-lg bg-surface-lighter text-2xl">
        <span aria-hidden>{context.emoji}</span>
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="text-sm font-semibold">{title}</h2>
          {props.beatShown && (
            <span className="rounded-full bg-plume-600/20 px-2 py-0.5 text-[11px] font-medium text-plume-300">
              {`${band.emoji} ${props.beat} Hz ${band.name}`}
            </span>
          )}
        </div>
        <p className="truncate text-xs text-text-secondary" title={subtitle}>
          {subtitle}
        </p>
      </div>
      <Activity
        ref={pulse}
        size={18}
        aria-hidden
        className={cn("shrink-0", live ? "text-plume-400" : "text-text-secondary")}
      />
    </section>
  );
}
