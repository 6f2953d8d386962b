import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { OnboardingTour } from "../../../ui/src/overlays/OnboardingTour";

const heading = () => screen.getByRole("heading").textContent;
const button = (name: string) => screen.queryByRole("button", { name });

describe("OnboardingTour", () => {
  it("walks the three slides with Next and Back; Back is missing on the first, Skip on the last", () => {
    const onComplete = vi.fn();
    render(<OnboardingTour onComplete={onComplete} />);

    expect(heading()).toBe("🧠 Your Brain, Your Context");
    expect(button("Back")).toBeNull();
    expect(button("Skip tour")).toBeTruthy();

    fireEvent.click(button("Next")!);
    expect(heading()).toBe("🎛️ Always in Control");
    fireEvent.click(button("Back")!);
    expect(heading()).toBe("🧠 Your Brain, Your Context");

    fireEvent.click(button("Next")!);
    fireEvent.click(button("Next")!);
    expect(heading()).toBe("🛡️ Safety by Design");
    expect(button("Next")).toBeNull();
    expect(button("Skip tour")).toBeNull();
    expect(button("Back")).toBeTruthy();
    expect(onComplete).not.toHaveBeenCalled();

    fireEvent.click(button("Get Started")!);
    expect(onComplete).toHaveBeenCalledOnce();
  });

  it("Skip tour completes it from any slide but the last", () => {
    const onComplete = vi.fn();
    render(<OnboardingTour onComplete={onComplete} />);
    fireEvent.click(button("Next")!);
    fireEvent.click(button("Skip tour")!);
    expect(onComplete).toHaveBeenCalledOnce();
  });
});
