import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Brain, Save, Shield } from "lucide-react";
import { Button } from "../../components/Button";
import { ReadFailure } from "../../components/ReadFailure";
import { ViewHeader } from "../../components/ViewHeader";
import { Slider } from "../../components/Slider";
import { Switch } from "../../components/Switch";
import { errorText, invoke } from "../../lib/native";
import type { SafetyStatus, UserPrefs } from "../../lib/records";
import { showToast } from "../../toasts/store";
import { prefText, volumePercent, withSavedPref, type BooleanPrefKey, type EditablePrefKey } from "./prefs";

export interface SettingsViewProps {
  onBack: () => void;
}

/** How long the header's "Saved" flag stays after a save. */
export const SAVED_FLAG_MS = 2000;

const BEHAVIOR_SWITCHES: ReadonlyArray<{ key: BooleanPrefKey; label: string; description: string }> = [
  { key: "auto_start", label: "Auto-start on login", description: "Start LumiVane when you log into your computer" },
  { key: "minimize_to_tray", label: "Minimize to system tray", description: "Close button minimizes instead of quitting" },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-4">
      <h2 className="text-xs font-semibold tracking-widest text-text-secondary uppercase">{title}</h2>
      {children}
    </section>
  );
}

/** The stored preferences, one control at a time, and the Gamma opt-in. */
export function SettingsView({ onBack }: SettingsViewProps) {
  const [prefs, setPrefs] = useState<UserPrefs | null>(null);
  // The failed read's error text, shown with a way to read again.
  const [loadError, setLoadError] = useState("");
  const [saved, setSaved] = useState(false);
  const [gammaEnabled, setGammaEnabled] = useState(false);
  const [gammaConfirming, setGammaConfirming] = useState(false);

  // Answers that arrive after the view was left must not touch it.
  const mounted = useRef(true);
  const savedTimers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const loadPrefs = useCallback(() => {
    setLoadError("");
    invoke<UserPrefs>("get_prefs").then(
      (answer) => {
        if (mounted.current) setPrefs(answer);
      },
      (error: unknown) => {
        console.error(error);
        if (mounted.current) setLoadError(errorText(error));
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    const timers = savedTimers.current;
    loadPrefs();
    invoke<SafetyStatus>("get_safety_status").then(
      (status) => {
        if (mounted.current) setGammaEnabled(status.gamma_enabled);
      },
      () => undefined,
    );
    return () => {
      mounted.current = false;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, [loadPrefs]);

  const flagSaved = useCallback(() => {
    setSaved(true);
    // Each save has its own timer: the first one to run clears the flag.
    const timer = setTimeout(() => {
      savedTimers.current.delete(timer);
      setSaved(false);
    }, SAVED_FLAG_MS);
    savedTimers.current.add(timer);
  }, []);

  const savePref = useCallback(
    (key: EditablePrefKey, value: number | boolean) => {
      const text = prefText(value);
      invoke("save_pref", { key, value: text }).then(
        () => {
          if (!mounted.current) return;
          setPrefs((current) => current && withSavedPref(current, key, text));
          flagSaved();
        },
        (error: unknown) => console.error("Save failed:", error),
      );
    },
    [flagSaved],
  );

  const saveCarrier = useCallback(
    (freq: number) => {
      savePref("carrier_frequency", freq);
      invoke("set_carrier_frequency", { freq }).catch((error: unknown) =>
        console.error("Failed to set carrier frequency:", error),
      );
    },
    [savePref],
  );

  const enableGamma = useCallback(async () => {
    try {
      await invoke("confirm_gamma_warning");
      await invoke("enable_gamma");
    } catch (error) {
      showToast("lumivane:audio", errorText(error));
      return;
    }
    if (!mounted.current) return;
    setGammaEnabled(true);
    setGammaConfirming(false);
    showToast("lumivane:audio", "Gamma band enabled — use with caution", "warning");
  }, []);

  // The header and its Back stay whatever the read does.
  const header = (
    <ViewHeader title="Settings" onBack={onBack}>
      {saved && (
        <span className="ml-auto flex items-center gap-1 text-xs text-plume-400">
          <Save size={14} aria-hidden />
          Saved
        </span>
      )}
    </ViewHeader>
  );

  if (!prefs) {
    return (
      <div className="flex h-full flex-col">
        {header}
        {loadError ? (
          <ReadFailure error={loadError} onRetry={loadPrefs} />
        ) : (
          <div className="flex flex-1 items-center justify-center text-sm text-text-secondary">Loading...</div>
        )}
      </div>
    );
  }

  return (
    <div className="h-full overflow-y-auto">
      {header}

      <div className="flex flex-col gap-6 p-4">
        <Section title="Audio">
          <Slider
            label="Default Volume"
            min={0}
            max={0.25}
            step={0.01}
            value={prefs.volume ?? 0}
            formatValue={volumePercent}
            onChange={(value) => savePref("volume", value)}
          />
          <Slider
            label="Carrier Frequency"
            min={100}
            max={400}
            step={1}
            value={prefs.carrier_frequency ?? 100}
            formatValue={(value) => `${value} Hz`}
            onChange={saveCarrier}
          />
        </Section>

        <Section title="Detection">
          <Slider
            label="Detection Interval"
            min={1}
            max={30}
            step={1}
            value={prefs.detection_interval_secs}
            formatValue={(value) => `Every ${value}s`}
            onChange={(value) => savePref("detection_interval_secs", value)}
          />
          <p className="rounded-lg border border-surface-lighter p-3 text-xs text-text-secondary">
            Context detection reads your active window title and process name — no browser extension needed. It stays
            entirely on-device.
          </p>
        </Section>

        <Section title="Behavior">
          {BEHAVIOR_SWITCHES.map(({ key, label, description }) => (
            <Switch
              key={key}
              label={label}
              description={description}
              checked={prefs[key]}
              onChange={(on) => savePref(key, on)}
            />
          ))}
        </Section>

        <Section title="Privacy">
          <Switch
            label="Usage Telemetry"
            description="Opt-in anonymous usage data helps us improve LumiVane"
            checked={prefs.telemetry_opt_in}
            onChange={(on) => savePref("telemetry_opt_in", on)}
          />
        </Section>

        <Section title="Advanced">
          <div className="flex flex-col gap-3 rounded-lg border border-surface-lighter p-4">
            <div className="flex items-start gap-3">
              <Brain size={20} className="mt-0.5 shrink-0 text-plume-400" aria-hidden />
              <div className="flex flex-col gap-1">
                <h3 className="text-sm font-medium text-text-primary">Gamma Band (30–40 Hz)</h3>
                <p className="text-xs text-text-secondary">
                  High cognition, peak awareness. Use with caution — may cause discomfort.
                </p>
              </div>
            </div>
            {gammaConfirming ? (
              <div className="flex flex-col gap-3">
                <p className="text-xs text-amber-400">
                  ⚠️ Gamma frequencies may cause headaches or anxiety. Confirm you understand the risks.
                </p>
                <div className="flex gap-2">
                  <Button size="sm" onClick={() => void enableGamma()}>
                    I Understand — Enable Gamma
                  </Button>
                  <Button variant="ghost" size="sm" onClick={() => setGammaConfirming(false)}>
                    Cancel
                  </Button>
                </div>
              </div>
            ) : (
              <Switch
                label="Enable Gamma Band"
                description="30–40 Hz — high cognition, peak awareness"
                checked={gammaEnabled}
                onChange={(on) => {
                  // The program offers no way back, so only switching on does anything.
                  if (on && !gammaEnabled) setGammaConfirming(true);
                }}
              />
            )}
          </div>
        </Section>

        <Section title="Safety">
          <div className="flex gap-3 rounded-lg border border-amber-400/30 bg-amber-900/20 p-4">
            <Shield size={20} className="mt-0.5 shrink-0 text-amber-400" aria-hidden />
            <div className="flex flex-col gap-2">
              <h3 className="text-sm font-medium text-amber-300">⚠️ Important Safety Notice</h3>
              <p className="text-xs text-amber-200/90">
                Binaural beats may trigger seizures in people with photosensitive epilepsy. Do not use if you have a
                history of seizures. Consult a doctor before use. Start at low volume (&lt;10%). Stop immediately if you
                feel discomfort.
              </p>
            </div>
          </div>
        </Section>

        <footer className="flex flex-col gap-1 pb-2 text-center">
          <p className="text-xs text-text-secondary/70">
            <span className="font-medium">LumiVane</span> enforces a max volume of 25%. Gamma (30-40 Hz) is disabled by
            default.
          </p>
          <p className="text-[10px] text-text-secondary">
            Binaural beats that follow what you are working on.
          </p>
        </footer>
      </div>
    </div>
  );
}
