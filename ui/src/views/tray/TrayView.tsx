import { useCallback, useEffect, useRef, useState } from "react";
import { ChevronDown, Pause, Play, Settings2, Volume2 } from "lucide-react";
import { Button } from "../../components/Button";
import { Slider } from "../../components/Slider";
import { Logo } from "../../components/Logo";
import { PULSE } from "../../components/stepped";
import { useSteppedAnimation } from "../../components/useSteppedAnimation";
import { distanceToEnd } from "../../lib/scroll";
import { useNativeEvent } from "../../lib/useNativeEvent";
import { showToast } from "../../toasts/store";
import { BeatDetail } from "./BeatDetail";
import { ContextCard } from "./ContextCard";
import { ModeSelector } from "./ModeSelector";
import { num, volumeText } from "./status";
import { trayOverrideWord } from "./modes";
import { useDetectionPoll } from "./useDetectionPoll";
import { useRefreshOnChange } from "./useRefreshOnChange";
import { useSessionTick } from "./useSessionTick";
import { useTrayState } from "./useTrayState";

const IDLE_TOOLTIP = "No beat profile. Select a context mode below.";

/** How far above its end the scrolling area may stand and still count as at the end. */
const SCROLLED_AWAY_PX = 40;

const FOOTER_LINKS = [
  { hash: "#/settings", text: "Settings" },
  { hash: "#/mappings", text: "Mappings" },
  { hash: "#/account", text: "Account" },
] as const;

export interface TrayViewProps {
  /** How many discomfort stops the page has finished; each new one refreshes the status at once. */
  stopCount?: number;
}

/**
 * The home screen. While it is shown it runs detection and the session tick
 * and turns the tray's play/pause, override and settings items into commands;
 * all of that stops when it is left.
 */
export function TrayView({ stopCount = 0 }: TrayViewProps) {
  const { status, playing, selectedMode, refresh, togglePlayback, changeVolume, changeMode } = useTrayState();
  useDetectionPoll(refresh);
  useRefreshOnChange(stopCount, refresh);
  useSessionTick(playing);

  useNativeEvent("tray-toggle", () => togglePlayback());
  useNativeEvent<string>("override-context", (event) => changeMode(trayOverrideWord(String(event.payload))));
  useNativeEvent<string>("navigate", (event) => {
    window.location.hash = String(event.payload);
  });

  const audioError = status?.audio_error || null;
  useEffect(() => {
    // Runs only when the text changes, so a repeated error raises one toast
    // and an error that clears and comes back raises another.
    if (audioError) showToast("lumivane:audio", audioError);
  }, [audioError]);

  const contextKey = status?.context_type ?? "Ambient";
  const bandKey = status?.beat_type ?? "Alpha";
  const silent = contextKey === "Music" || contextKey === "Meeting";
  const fading = contextKey === "Idle";
  const beat = num(status?.beat_frequency);
  const beatShown = !silent && !fading && beat > 0;
  const transport = status?.transport_state ?? "idle";
  const volume = status ? num(status.volume) : 0.025;

  const scrollRef = useRef<HTMLDivElement>(null);
  const [scrolledAway, setScrolledAway] = useState(false);
  const onScroll = useCallback(() => {
    const area = scrollRef.current;
    if (area) setScrolledAway(distanceToEnd(area) > SCROLLED_AWAY_PX);
  }, []);
  useEffect(() => {
    // New details stay in sight unless the user has scrolled up to read.
    const area = scrollRef.current;
    if (!scrolledAway && area && typeof area.scrollTo === "function")
      area.scrollTo({ top: area.scrollHeight, behavior: "smooth" });
  }, [status, scrolledAway]);

  const playTooltip =
    transport === "error" ? (status?.audio_error ?? undefined) : transport === "idle" ? IDLE_TOOLTIP : undefined;

  return (
    <div className="flex h-full flex-col bg-surface">
      <header className="flex shrink-0 items-center justify-between border-b border-surface-lighter px-4 py-3">
        <div className="flex items-center gap-2">
          <Logo size={22} />
          <h1 className="text-base font-semibold">LumiVane</h1>
        </div>
        {/* The tooltip sits on the wrapper too: a disabled button takes no pointer. */}
        <span title={playTooltip}>
          <Button
            size="sm"
            variant={playing ? "primary" : "secondary"}
            disabled={transport === "error"}
            title={playTooltip}
            onClick={togglePlayback}
          >
            {transport === "error" ? (
              <>
                <span className="text-red-400">⚠</span> Error
              </>
            ) : playing ? (
              <>
                <Pause size={14} aria-hidden />
                Pause
              </>
            ) : (
              <>
                <Play size={14} aria-hidden />
                Play
              </>
            )}
          </Button>
        </span>
      </header>

      <div ref={scrollRef} onScroll={onScroll} className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
        {audioError && (
          <div className="rounded-lg border border-red-600/40 bg-red-900/30 px-3 py-2 text-xs break-words text-red-300">
            ⚠️ {audioError}
          </div>
        )}

        <ContextCard
          contextKey={contextKey}
          bandKey={bandKey}
          beat={beat}
          beatShown={beatShown}
          silent={silent}
          fading={fading}
          playing={playing}
          appName={status?.app_name ?? ""}
          windowTitle={status?.window_title ?? ""}
        />

        <div className="flex items-center gap-2">
          <Settings2 size={16} className="shrink-0 text-text-secondary" aria-hidden />
          <ModeSelector
            mode={selectedMode}
            showAuto={status?.auto_detect_enabled === false}
            onChange={changeMode}
          />
        </div>

        <div className="flex flex-col gap-2">
          <div className="flex items-start gap-2">
            <Volume2 size={16} className="mt-0.5 shrink-0 text-text-secondary" aria-hidden />
            <div className="min-w-0 flex-1">
              <Slider
                min={0}
                max={0.25}
                step={0.01}
                value={volume}
                onChange={changeVolume}
                label="Volume"
                formatValue={volumeText}
              />
            </div>
          </div>
          <p className="text-xs text-text-secondary">Max 25% for safety · Default 10% · Use low volume</p>
        </div>

        {beatShown && <BeatDetail carrier={num(status?.carrier_frequency)} beat={beat} bandKey={bandKey} />}

        {playing && !scrolledAway && <ScrollHint />}
      </div>

      <nav className="grid shrink-0 grid-cols-3 border-t border-surface-lighter">
        {FOOTER_LINKS.map((link) => (
          <a
            key={link.hash}
            href={link.hash}
            onClick={(event) => {
              // Set within the click, the same way the tray's navigate event does.
              event.preventDefault();
              window.location.hash = link.hash;
            }}
            className="py-3 text-center text-xs text-text-secondary transition-colors hover:bg-surface-light hover:text-text-primary"
          >
            {link.text}
          </a>
        ))}
      </nav>
    </div>
  );
}

/** The pulsing hint under the controls while the beat detail may be out of sight. */
function ScrollHint() {
  const pulse = useSteppedAnimation<HTMLDivElement>(PULSE);
  return (
    <div ref={pulse} className="flex items-center justify-center gap-2 text-xs text-text-secondary">
      <ChevronDown size={14} className="shrink-0" aria-hidden />
      Read and scroll to bottom for beat details
      <ChevronDown size={14} className="shrink-0" aria-hidden />
    </div>
  );
}
