import { useCallback, useEffect, useState } from "react";
import { invoke } from "../lib/native";
import type { UserPrefs } from "../lib/records";
import { useNativeEvent } from "../lib/useNativeEvent";
import { BreakOverlay } from "../overlays/BreakOverlay";
import { OnboardingTour } from "../overlays/OnboardingTour";
import { SafetyGate } from "../overlays/SafetyGate";
import { ToastStack } from "../toasts/ToastStack";
import { AccountView } from "../views/account/AccountView";
import { MappingsView } from "../views/mappings/MappingsView";
import { SettingsView } from "../views/settings/SettingsView";
import { TrayView } from "../views/tray/TrayView";
import { viewOfHash, type View } from "./routes";
import { ViewErrorBoundary } from "./ViewErrorBoundary";
import { ViewFailure } from "./ViewFailure";

/**
 * The page's root: toasts, the safety gate until it is passed, the tour on a
 * first run, the break overlay, and the view of the route once gate and tour
 * are done. A view that fails to draw takes only its own area with it: the
 * root, its overlays, toasts and listeners stay.
 */
export function AppRoot() {
  const [view, setView] = useState<View>("tray");
  const [tourShown, setTourShown] = useState(false);
  const [breakShown, setBreakShown] = useState(false);
  const [gatePassed, setGatePassed] = useState(false);
  // Finished discomfort stops, so that the main view shows the stop at once.
  const [stopCount, setStopCount] = useState(0);

  useEffect(() => {
    let mounted = true;
    invoke<UserPrefs>("get_prefs").then(
      (prefs) => {
        if (mounted && prefs?.onboarding_completed !== true) setTourShown(true);
      },
      () => undefined,
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    const follow = () => {
      const named = viewOfHash(window.location.hash);
      if (named) setView(named);
    };
    follow();
    window.addEventListener("hashchange", follow);
    return () => window.removeEventListener("hashchange", follow);
  }, []);

  useNativeEvent("break-required", () => setBreakShown(true));

  // The tray's "I feel unwell" item must silence the sound whatever is on
  // screen, so its one listener lives here for the life of the page rather
  // than in a view that may not be shown.
  useNativeEvent("discomfort-stop", () => {
    invoke("discomfort_stop")
      .catch(() => undefined)
      .then(() => setStopCount((count) => count + 1));
  });

  const passGate = useCallback(() => setGatePassed(true), []);
  const completeTour = useCallback(() => {
    // A failed save only means the tour shows again at the next start.
    invoke("save_pref", { key: "onboarding_completed", value: "true" }).catch(() => undefined);
    setTourShown(false);
  }, []);
  const dismissBreak = useCallback(() => setBreakShown(false), []);
  const back = useCallback(() => {
    setView("tray");
    window.location.hash = "";
  }, []);

  // The gate and the break overlay are modal: every layer drawn beneath
  // them is inert (no focus, no clicks) while they are up.
  const gateUp = !gatePassed;
  const modalUp = gateUp || breakShown;

  return (
    <>
      <ToastStack inert={modalUp} />
      {gateUp && <SafetyGate onComplete={passGate} />}
      {tourShown && <OnboardingTour onComplete={completeTour} inert={modalUp} />}
      {breakShown && <BreakOverlay onDismiss={dismissBreak} inert={gateUp} />}
      {/* Always drawn, so that an overlay coming or going keeps the view as it is. */}
      <div className="h-full" inert={modalUp}>
        {gatePassed && !tourShown && (
          // Keyed by the view, so that showing another view starts afresh.
          <ViewErrorBoundary
            key={view}
            fallback={(retry) => (
              <ViewFailure
                onBack={() => {
                  back();
                  retry();
                }}
              />
            )}
          >
            <RouteView view={view} onBack={back} stopCount={stopCount} />
          </ViewErrorBoundary>
        )}
      </div>
    </>
  );
}

function RouteView({ view, onBack, stopCount }: { view: View; onBack: () => void; stopCount: number }) {
  switch (view) {
    case "tray":
      return <TrayView stopCount={stopCount} />;
    case "settings":
      return <SettingsView onBack={onBack} />;
    case "mappings":
      return <MappingsView onBack={onBack} />;
    case "account":
      return <AccountView onBack={onBack} />;
  }
}
