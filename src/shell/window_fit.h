#pragma once
// The size a new window opens at on a given monitor: the configured size
// where it fits the monitor's work area (the part panels and docks leave
// free), else as much of it as fits. Pure arithmetic, no toolkit.

namespace lumivane::shell {

struct PixelSize {
  int width = 0;
  int height = 0;

  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct WindowFit {
  PixelSize size;     // what the window opens at
  PixelSize minimum;  // the smallest size the user may make it; {0, 0}: no minimum
};

// `wanted` and `minimum` from the configuration ({0, 0}: no minimum), `work_area` the
// monitor's free part. A work area of zero width or height (no monitor known) leaves
// both as configured. Both are clamped: a minimum above the work area would make the
// toolkit open the window past it again, off the screen or under a panel.
[[nodiscard]] WindowFit fit_to_work_area(PixelSize wanted, PixelSize minimum, PixelSize work_area);

}  // namespace lumivane::shell
