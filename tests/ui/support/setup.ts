// Runs before every page suite: each test starts with an empty document and
// real timers, whatever the test before it left behind.
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  if (typeof window !== "undefined") window.location.hash = "";
});
