// The arithmetic behind where and when the window opens: its size for the
// page's zoom and against a monitor's work area, and the X server time it is raised with for a
// later start (from a launcher's startup id, or from the later start's launch).

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include "shell/launch_timestamp.h"
#include "shell/page_zoom.h"
#include "shell/window_fit.h"

namespace lumivane::shell {
namespace {

struct FitCase {
  const char* name;
  PixelSize wanted;
  PixelSize minimum;
  PixelSize work_area;
  WindowFit expected;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class FitToWorkArea : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToWorkArea, KeepsTheSizeWhereItFitsAndClampsSizeAndMinimumWhereNot) {
  const FitCase& c = GetParam();
  const WindowFit fit = fit_to_work_area(c.wanted, c.minimum, c.work_area);
  EXPECT_EQ(fit.size, c.expected.size);
  EXPECT_EQ(fit.minimum, c.expected.minimum);
}

INSTANTIATE_TEST_SUITE_P(
    WindowPlacement, FitToWorkArea,
    ::testing::Values(
        FitCase{
            "FitsAFullHdScreen", {420, 640}, {360, 500}, {1920, 1053}, {{420, 640}, {360, 500}}},
        FitCase{"ExactlyTheWorkArea", {420, 640}, {360, 500}, {420, 640}, {{420, 640}, {360, 500}}},
        // 1024 x 600 less a 33-pixel panel: the height is what is left; the
        // minimum stays, being lower.
        FitCase{"UnderAPanelOnA600PixelScreen",
                {420, 640},
                {360, 500},
                {1024, 567},
                {{420, 567}, {360, 500}}},
        // Lower than the minimum too: the minimum goes down with the size.
        FitCase{
            "LowerThanTheMinimum", {420, 640}, {360, 500}, {640, 480}, {{420, 480}, {360, 480}}},
        FitCase{"NarrowerThanBoth", {420, 640}, {360, 500}, {320, 900}, {{320, 640}, {320, 500}}},
        FitCase{"NoMinimum", {420, 640}, {0, 0}, {800, 400}, {{420, 400}, {0, 0}}},
        FitCase{"NoMonitorKnown", {420, 640}, {360, 500}, {0, 0}, {{420, 640}, {360, 500}}}),
    [](const ::testing::TestParamInfo<FitCase>& param) { return param.param.name; });

// The page's 420 x 640 and 360 x 500 in the window's pixels at a screen
// resolution, as WebKit zooms the page (innerWidth = window / zoom, rounded
// down).
struct ZoomCase {
  const char* name;
  double resolution;
  double zoom;
  PixelSize size;
  PixelSize minimum;
};

void PrintTo(const ZoomCase& c, std::ostream* out) { *out << c.name; }

class PageZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(PageZoom, TheWindowGrowsWithTheZoomAndGivesThePageAtLeastItsSize) {
  const ZoomCase& c = GetParam();
  EXPECT_DOUBLE_EQ(page_zoom(c.resolution), c.zoom);
  const PixelSize size = window_size_for_page({420, 640}, page_zoom(c.resolution));
  const PixelSize minimum = window_size_for_page({360, 500}, page_zoom(c.resolution));
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(minimum, c.minimum);
  EXPECT_GE(static_cast<int>(size.width / c.zoom), 420);
  EXPECT_GE(static_cast<int>(size.height / c.zoom), 640);
}

INSTANTIATE_TEST_SUITE_P(
    WindowPlacement, PageZoom,
    ::testing::Values(ZoomCase{"At96Dpi", 96, 1.0, {420, 640}, {360, 500}},
                      ZoomCase{"At120Dpi", 120, 1.25, {525, 800}, {450, 625}},
                      ZoomCase{"At144Dpi", 144, 1.5, {630, 960}, {540, 750}},
                      ZoomCase{"At192Dpi", 192, 2.0, {840, 1280}, {720, 1000}},
                      // Between steps: rounded up, never short of the page.
                      ZoomCase{"At110Dpi", 110, 110.0 / 96, {482, 734}, {413, 573}},
                      // 144 dpi with GDK_DPI_SCALE=0.5: the page is zoomed out
                      // and gets more than its size; the window keeps its own.
                      ZoomCase{"At72Dpi", 72, 0.75, {420, 640}, {360, 500}},
                      ZoomCase{"NoResolutionKnown", -1, 1.0, {420, 640}, {360, 500}},
                      ZoomCase{"ZeroResolution", 0, 1.0, {420, 640}, {360, 500}}),
    [](const ::testing::TestParamInfo<ZoomCase>& param) { return param.param.name; });

TEST(WindowPlacement, NoMinimumStaysNoneAtAnyZoom) {
  EXPECT_EQ(window_size_for_page({0, 0}, 2.0), (PixelSize{0, 0}));
}

struct StartupIdCase {
  const char* name;
  std::string_view id;
  std::optional<std::uint32_t> time;
};

void PrintTo(const StartupIdCase& c, std::ostream* out) { *out << c.name; }

class StartupIdTime : public ::testing::TestWithParam<StartupIdCase> {};

TEST_P(StartupIdTime, ReadsTheTimeAtTheEndOfTheId) {
  EXPECT_EQ(startup_id_time(GetParam().id), GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(
    WindowPlacement, StartupIdTime,
    ::testing::Values(StartupIdCase{"LauncherId", "xfce4-panel/lumivane/1234-0-host_TIME98765",
                                    98765u},
                      StartupIdCase{"TimeOnly", "_TIME4242", 4242u},
                      StartupIdCase{"LastMarkerCounts", "a_TIME1_TIME2", 2u},
                      StartupIdCase{"NoTime", "gnome-shell/lumivane/1-2-host", std::nullopt},
                      StartupIdCase{"Empty", "", std::nullopt},
                      StartupIdCase{"ZeroIsNoTime", "x_TIME0", std::nullopt},
                      StartupIdCase{"NotANumber", "x_TIME12ab", std::nullopt},
                      StartupIdCase{"TooLarge", "x_TIME4294967296", std::nullopt}),
    [](const ::testing::TestParamInfo<StartupIdCase>& param) { return param.param.name; });

TEST(WindowPlacement, TheLaunchTimeIsTheServerTimeLessWhatElapsedSince) {
  constexpr std::int64_t kNow = 1'700'000'000'000'000;  // µs
  // Launched 1.5 s before the server read 100000 ms.
  EXPECT_EQ(server_time_of_launch(100'000, kNow - 1'500'000, kNow), 98'500u);
  EXPECT_EQ(server_time_of_launch(100'000, kNow, kNow), 100'000u);
  // A launch "in the future" (the clock was set back meanwhile) counts as now.
  EXPECT_EQ(server_time_of_launch(100'000, kNow + 5'000'000, kNow), 100'000u);
  // Longer ago than the server has run: its earliest time, never 0 (which
  // means "now" to the toolkit).
  EXPECT_EQ(server_time_of_launch(2'000, kNow - 10'000'000, kNow), 1u);
}

}  // namespace
}  // namespace lumivane::shell
