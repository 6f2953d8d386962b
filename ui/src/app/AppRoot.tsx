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
    invoke("discomfort_stop").catch(() => undefined);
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

  return (
    <>
      <ToastStack />
      {!gatePassed && <SafetyGate onComplete={passGate} />}
      {tourShown && <OnboardingTour onComplete={completeTour} />}
      {breakShown && <BreakOverlay onDismiss={dismissBreak} />}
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
          <RouteView view={view} onBack={back} />
        </ViewErrorBoundary>
      )}
    </>
  );
}

function RouteView({ view, onBack }: { view: View; onBack: () => void }) {
  switch (view) {
    case "tray":
      return <TrayView />;
    case "settings":
      return <SettingsView onBack={onBack} />;
    case "mappings":
      return <MappingsView onBack={onBack} />;
    case "account":
      return <AccountView onBack={onBack} />;
  }
}
