import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Toast } from "../../../ui/src/toasts/store";

// Each test gets a page-fresh store (counter at 0, no toasts).
let store: typeof import("../../../ui/src/toasts/store");
let ToastStack: typeof import("../../../ui/src/toasts/ToastStack").ToastStack;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  store = await import("../../../ui/src/toasts/store");
  ({ ToastStack } = await import("../../../ui/src/toasts/ToastStack"));
});

describe("toast store", () => {
  it("numbers toasts from 1, keeps creation order and defaults to the error level", () => {
    store.showToast("lumivane:audio", "first");
    store.showToast("auth", "second", "warning");
    expect(store.currentToasts()).toEqual([
      { id: 1, message: "first", level: "error", prefix: "lumivane:audio" },
      { id: 2, message: "second", level: "warning", prefix: "auth" },
    ]);
  });

  it("removes each toast 6000 ms after its own creation", () => {
    store.showToast("p", "early");
    vi.advanceTimersByTime(2000);
    store.showToast("p", "late");
    vi.advanceTimersByTime(3999);
    expect(store.currentToasts().map((t) => t.message)).toEqual(["early", "late"]);
    vi.advanceTimersByTime(1);
    expect(store.currentToasts().map((t) => t.message)).toEqual(["late"]);
    vi.advanceTimersByTime(2000);
    expect(store.currentToasts()).toEqual([]);
  });

  it("gives subscribers copies, and stops calling them once unsubscribed", () => {
    const seen: Toast[][] = [];
    const unsubscribe = store.subscribeToasts((list) => seen.push(list));
    store.showToast("p", "one");
    seen[0].pop();
    expect(store.currentToasts()).toHaveLength(1);
    unsubscribe();
    store.showToast("p", "two");
    expect(seen).toHaveLength(1);
  });

  it("a dismissed toast's timer later removes nothing else", () => {
    store.showToast("p", "dismissed");
    store.dismissToast(1);
    vi.advanceTimersByTime(3000);
    store.showToast("p", "newer");
    vi.advanceTimersByTime(3000);
    expect(store.currentToasts().map((t) => t.message)).toEqual(["newer"]);
  });
});

describe("ToastStack", () => {
  it("draws nothing without toasts, then each toast with its bracketed prefix and message", () => {
    const { container } = render(<ToastStack />);
    expect(container.childElementCount).toBe(0);

    act(() => {
      store.showToast("lumivane:transport", "Audio engine offline: no device");
      store.showToast("lumivane:audio", "Break required", "warning");
    });
    expect(screen.getByRole("alert").textContent).toBe("[lumivane:transport]Audio engine offline: no device");
    expect(screen.getByRole("status").textContent).toBe("[lumivane:audio]Break required");

    act(() => vi.advanceTimersByTime(6000));
    expect(container.childElementCount).toBe(0);
  });

  it("dismissing one toast leaves the other", () => {
    render(<ToastStack />);
    act(() => {
      store.showToast("p", "keep me");
      store.showToast("p", "drop me");
    });
    fireEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[1]);
    expect(screen.queryByText("drop me")).toBeNull();
    expect(screen.getByText("keep me")).toBeTruthy();
  });
});
