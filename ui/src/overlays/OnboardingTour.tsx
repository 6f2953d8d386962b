import { useState } from "react";
import { Activity, Brain, ChevronLeft, ChevronRight, Shield, type LucideIcon } from "lucide-react";
import { Button } from "../components/Button";
import { cn } from "../components/cn";

interface Slide {
  Icon: LucideIcon;
  emoji: string;
  title: string;
  description: string;
}

const SLIDES: readonly Slide[] = [
  {
    Icon: Brain,
    emoji: "🧠",
    title: "Your Brain, Your Context",
    description:
      "LumiVane detects what you're doing and plays the right brainwave — quietly, automatically. Coding? Beta waves for focus. Writing? Alpha state for flow. No manual switching.",
  },
  {
    Icon: Activity,
    emoji: "🎛️",
    title: "Always in Control",
    description:
      "Your current context shows in the menu bar. Tweak volume, override the context, or pause anytime. The system tray is your command center — always accessible, never in the way.",
  },
  {
    Icon: Shield,
    emoji: "🛡️",
    title: "Safety by Design",
    description:
      "Stay safe: volume is hard-capped at 25%, breaks are enforced every 90 minutes, Gamma frequencies require explicit opt-in. One click to stop everything if you ever feel unwell.",
  },
];

export interface OnboardingTourProps {
  onComplete: () => void;
  /** Set while a modal layer (the safety gate) is drawn over the tour. */
  inert?: boolean;
}

/** The three-slide introduction shown once, after the safety gate. */
export function OnboardingTour({ onComplete, inert = false }: OnboardingTourProps) {
  const [index, setIndex] = useState(0);
  const slide = SLIDES[index];
  const last = index === SLIDES.length - 1;

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-surface p-6" inert={inert}>
      <div className="w-full max-w-md text-center">
        <div className="mb-8 flex justify-center gap-2" aria-hidden>
          {SLIDES.map((each, at) => (
            <span
              key={each.title}
              className={cn("h-2 w-2 rounded-full", at === index ? "bg-plume-500" : "bg-surface-lighter")}
            />
          ))}
        </div>
        <div className="mx-auto mb-6 flex h-20 w-20 items-center justify-center rounded-2xl bg-plume-600/20">
          <slide.Icon size={40} className="text-plume-400" aria-hidden />
        </div>
        <h2 className="mb-3 text-xl font-bold">
          {slide.emoji} {slide.title}
        </h2>
        <p className="mb-8 text-sm text-text-secondary">{slide.description}</p>
        <div className="flex items-center justify-between">
          {index > 0 ? (
            <Button variant="ghost" onClick={() => setIndex(index - 1)}>
              <ChevronLeft size={16} aria-hidden />
              Back
            </Button>
          ) : (
            <span />
          )}
          {last ? (
            <Button size="lg" onClick={onComplete}>
              Get Started
            </Button>
          ) : (
            <Button onClick={() => setIndex(index + 1)}>
              Next
              <ChevronRight size={16} aria-hidden />
            </Button>
          )}
        </div>
        {!last && (
          <button
            type="button"
            onClick={onComplete}
            className="mt-6 text-xs text-text-secondary hover:text-text-primary"
          >
            Skip tour
          </button>
        )}
      </div>
    </div>
  );
}
