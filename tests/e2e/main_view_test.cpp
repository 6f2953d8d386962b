// The main view in the program's real window, with the notice accepted and
// the tour done before the start: the page's own poll detects the window in
// front and the ALSA test sink receives that context's beat; the play
// button, the mode selector and the volume slider act through the page; the
// tray's items, clicked over the private session bus as a panel clicks them,
// act through the view and stop reaching it once another view is shown.
// Keyboard focus on the main view's selector and slider, the settings view's
// sliders and the mapping form's selectors shows on the screen in the focus
// colour, and a pointer click on a slider shows none.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/focus_probe.h"
#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/sink_watch.h"
#include "e2e/started_program_test.h"
#include "e2e/status_notifier_host.h"
#include "e2e/waiting.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::DoubleNear;
using ::testing::StartsWith;

constexpr std::string_view kDeltaBadge = "\U0001F319 2 Hz Delta";
constexpr std::string_view kSleepEntry = "\U0001F319 Sleep";
constexpr std::string_view kAutoEntry = "\U0001F504 Auto-Detect";
constexpr std::string_view kMeetingEntry = "\U0001F4DE Meeting";
constexpr std::string_view kErrorButton = "\u26A0 Error";
constexpr std::string_view kTrayToggle = "\u25B6 Play/Pause";
constexpr std::string_view kTrayMeeting = "\U0001F507 Meeting-safe (Pause)";
constexpr std::string_view kTrayOff = "\u23F9 Turn Off";
constexpr std::string_view kTraySettings = "\u2699 Settings...";
// Tone frequencies are measured from zero crossings over one second; a
// pure tone comes out within a few hundredths of a hertz.
constexpr double kHzTolerance = 0.3;

// The samples of one channel from `first` (an index into the interleaved
// stream) on.
std::vector<float> channel_samples(const AlsaFixture& alsa, std::size_t first, unsigned channel) {
  const unsigned channels = alsa.channels();
  first -= first % channels;
  const std::vector<float> all = alsa.played_samples_from(first);
  std::vector<float> one;
  one.reserve(all.size() / channels);
  for (std::size_t i = channel; i < all.size(); i += channels) one.push_back(all[i]);
  return one;
}

// The index where the last `span` of what the sink received begins.
std::size_t last_span_start(const AlsaFixture& alsa, std::chrono::milliseconds span) {
  const std::size_t count = alsa.played_sample_count();
  const auto wanted = static_cast<std::size_t>(alsa.rate() * alsa.channels() *
                                               std::chrono::duration<double>(span).count());
  return count > wanted ? count - wanted : 0;
}

// The frequency of the tone in one channel of the last second received: the
// number of rising zero crossings over the time between the first and the
// last of them, each placed between its two samples by linear interpolation.
double tone_frequency(const AlsaFixture& alsa, unsigned channel) {
  const std::vector<float> samples = channel_samples(alsa, last_span_start(alsa, 1s), channel);
  std::optional<double> first;
  double last = 0;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double a = samples[i - 1];
    const double b = samples[i];
    if (!(a < 0 && b >= 0)) continue;
    const double at = static_cast<double>(i - 1) + a / (a - b);
    if (!first) first = at;
    last = at;
    ++crossings;
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * static_cast<double>(alsa.rate()) / (last - *first);
}

// Root mean square of both channels over samples [from, to) of the stream.
double level(const AlsaFixture& alsa, std::size_t from, std::size_t to) {
  const std::vector<float> samples = alsa.played_samples_from(from);
  const std::size_t n = std::min(samples.size(), to - from);
  if (n == 0) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(n));
}

double recent_level(const AlsaFixture& alsa, std::chrono::milliseconds span = 500ms) {
  const std::size_t from = last_span_start(alsa, span);
  return level(alsa, from, alsa.played_sample_count());
}

class MainViewTest : public StartedProgramTest {
 protected:
  enum class Sound { Sink, NoDevice };

  // Starts the program with the notice accepted and the tour done, the
  // editor's window (owned by a process named "code") in front and a tray
  // host on the bus.
  void start(Sound sound = Sound::Sink) {
    StartSpec spec{.binary = LUMIVANE_PROGRAM_PATH,
                   .seed = kGateAndTourPassed,
                   .tray_host = true,
                   .front = FrontSpec{"code", std::string(kEditorTitle)}};
    if (sound == Sound::NoDevice) {
      spec.before_start = [](PrivateDesktop&) {
        // The ALSA world's HOME holds the .asoundrc that decides what
        // "default" is: a card index no machine has, as without a sound card.
        std::ofstream(std::filesystem::path(std::getenv("HOME")) / ".asoundrc", std::ios::trunc)
            << "pcm.!default {\n  type hw\n  card 31\n}\n";
      };
    }
    StartedProgramTest::start(std::move(spec));
  }

  bool wait_for_status(const std::function<bool(const WireJson&)>& check,
                       std::chrono::milliseconds limit = 10s) {
    return wait_until([&] { return check(status()); }, limit);
  }

  // Clicks the selector's entry with this text, as a person picks it.
  void choose_mode(std::string_view text) {
    const auto options = program().driver().find_elements(
        "xpath", "//select/option[normalize-space(.)='" + std::string(text) + "']");
    ASSERT_EQ(options.size(), 1u) << text;
    program().driver().element_click(options[0]);
  }

  std::string selected_mode() {
    return program()
        .driver()
        .execute(
            "const s = document.querySelector('select'); return s.selectedOptions[0].textContent;")
        .get<std::string>();
  }

  // Lines of the audio engine's diagnostic log that retune or build for a
  // context: one per detection tick while a beat plays.
  std::size_t beat_updates() { return data().beat_updates(); }
};

TEST_F(MainViewTest, PollDetectsTheEditorAndTheControlsAndTrayActThroughTheView) {
  start();
  // ---- the poll detects the editor; the sink plays Beta 15 Hz around 200 Hz ----
  page().wait_for_text(kBetaBadge);
  for (const char* shown : {"193 Hz", "200 Hz", "208 Hz", "Difference: 15 Hz \u2192 13\u201330 Hz"})
    EXPECT_TRUE(page().shows_text(shown)) << shown;
  EXPECT_TRUE(page().shows_text(std::string("code \u2014 ") + std::string(kEditorTitle)));
  const WireJson detected = status();
  EXPECT_EQ(detected.at("context_type"), "Coding") << detected.dump();
  EXPECT_EQ(detected.at("app_name"), "code");
  EXPECT_EQ(detected.at("window_title"), kEditorTitle);
  EXPECT_EQ(detected.at("beat_type"), "Beta");
  EXPECT_EQ(detected.at("transport_state"), "playing");

  ASSERT_TRUE(SinkWatch(sink()).wait_for_tone()) << "no tone reaches the sink";
  std::this_thread::sleep_for(1500ms);  // a whole second of the retuned tone
  EXPECT_THAT(tone_frequency(sink(), 0), DoubleNear(192.5, kHzTolerance));
  EXPECT_THAT(tone_frequency(sink(), 1), DoubleNear(207.5, kHzTolerance));

  // ---- the mode selector: Sleep plays Delta 2 Hz, Auto-Detect returns to Coding ----
  choose_mode(kSleepEntry);
  page().wait_for_text("Sleep Prep");
  page().wait_for_text(kDeltaBadge);
  EXPECT_EQ(selected_mode(), kSleepEntry);
  EXPECT_EQ(status().at("manual_override"), "SleepPrep");
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(tone_frequency(sink(), 0), DoubleNear(199.0, kHzTolerance));
  EXPECT_THAT(tone_frequency(sink(), 1), DoubleNear(201.0, kHzTolerance));

  choose_mode(kAutoEntry);
  page().wait_for_text(kBetaBadge);
  EXPECT_EQ(selected_mode(), kAutoEntry);
  const WireJson resumed = status();
  EXPECT_EQ(resumed.at("context_type"), "Coding") << resumed.dump();
  EXPECT_EQ(resumed.at("auto_detect_enabled"), true);
  EXPECT_TRUE(resumed.at("manual_override").is_null());

  // ---- the volume slider: a click at its middle reaches the program and the tone ----
  page().wait_for_text("10%");
  const double before_louder = recent_level(sink());
  const auto sliders =
      program().driver().find_elements("css selector", "input[aria-label='Volume']");
  ASSERT_EQ(sliders.size(), 1u);
  program().driver().element_click(sliders[0]);
  ASSERT_TRUE(wait_for_status([](const WireJson& s) {
    return s.at("volume").is_number() && s.at("volume").get<double>() > 0.1;
  })) << status().dump();
  const double volume = status().at("volume").get<double>();
  EXPECT_GT(volume, 0.1);
  EXPECT_LT(volume, 0.15);
  page().wait_for_text(std::to_string(static_cast<int>(std::lround(volume / 0.25 * 100))) + "%");
  std::this_thread::sleep_for(4s);  // two time constants of the glide
  EXPECT_GT(recent_level(sink()), 2.5 * before_louder) << "the tone did not get louder";

  // ---- play/pause through the page ----
  // A pause holds across detection ticks: the poll retunes the engine every
  // 3 s, and the sound must stay down until Play.
  page().wait_for_button("Pause");
  const double playing_level = recent_level(sink());
  const std::size_t ticks_before_pause = beat_updates();
  page().click_button("Pause");
  page().wait_for_button("Play");
  const WireJson paused = status();
  EXPECT_EQ(paused.at("transport_state"), "paused") << paused.dump();
  EXPECT_EQ(paused.at("is_paused"), true);
  ASSERT_TRUE(wait_until([&] { return beat_updates() >= ticks_before_pause + 2; }, 15s))
      << "no detection ticks while paused";
  std::this_thread::sleep_for(1s);
  EXPECT_LT(recent_level(sink()), 0.25 * playing_level)
      << "the tone came back while paused (a detection tick undid the pause)";
  page().click_button("Play");
  page().wait_for_button("Pause");
  EXPECT_EQ(status().at("transport_state"), "playing");

  // ---- the tray's items, through the view ----
  const StatusNotifierHost::Item item = host().wait_for_item();
  const double before_meeting = recent_level(sink());
  host().click(item, kTrayMeeting);
  page().wait_for_text("Paused for Audio");
  EXPECT_EQ(selected_mode(), kMeetingEntry);
  EXPECT_FALSE(page().shows_text(kBetaBadge));
  EXPECT_EQ(status().at("manual_override"), "Meeting");
  std::this_thread::sleep_for(5s);  // two and a half time constants of the fade
  EXPECT_LT(recent_level(sink()), 0.25 * before_meeting) << "the tone did not fade for the meeting";

  host().click(item, kTrayOff);
  page().wait_for_text(kBetaBadge);
  EXPECT_EQ(selected_mode(), kAutoEntry);
  EXPECT_TRUE(status().at("manual_override").is_null());

  host().click(item, kTrayToggle);
  page().wait_for_button("Play");
  EXPECT_EQ(status().at("is_paused"), true);
  host().click(item, kTrayToggle);
  page().wait_for_button("Pause");
  EXPECT_EQ(status().at("is_paused"), false);

  // ---- leaving the view: the settings item routes there, and the view's listeners are gone ----
  host().click(item, kTraySettings);
  ASSERT_TRUE(wait_until(
      [&] { return program().driver().execute("return location.hash;") == "#/settings"; }, 10s));
  page().wait_for_text_gone("Left ear");
  host().click(item, kTrayToggle);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(status().at("is_paused"), false)
      << "the tray's play/pause reached a view that is not shown";
}

TEST_F(MainViewTest, KeyboardFocusShowsOnEverySelectorAndSliderAndAPointerClickShowsNone) {
  start();
  page().wait_for_text("Max 25% for safety");
  FocusProbe probe(program());
  // Each control reached by Tab shows a clear mark in the focus colour,
  // which goes when Tab moves on.
  const auto expect_marked_by_tab = [&](std::string_view view, std::string_view selector) {
    const FocusProbe::Reading reading = probe.tab_through(selector);
    std::cout << view << " " << selector << ": " << reading.focused << " px of the focus colour "
              << "focused, " << reading.unfocused << " unfocused; " << reading.changed
              << " px differ\n";
    EXPECT_GE(reading.focused, FocusProbe::kMarkShown) << view << " " << selector;
    EXPECT_GE(reading.focused - reading.unfocused, FocusProbe::kMarkShown)
        << view << " " << selector;
  };

  for (const std::string_view selector : {"select", "input[aria-label='Volume']"})
    expect_marked_by_tab("main view", selector);
  // A pointer gives the slider the focus, and no mark.
  const int clicked = probe.pointer_click("input[aria-label='Volume']");
  std::cout << "main view volume slider clicked: " << clicked << " px of the focus colour\n";
  EXPECT_LT(clicked, FocusProbe::kMarkShown / 4) << "a pointer click shows the focus mark";

  page().set_hash("#/settings");
  page().wait_for_text("Detection Interval");
  for (const std::string_view name : {"Default Volume", "Carrier Frequency", "Detection Interval"})
    expect_marked_by_tab("settings", "input[aria-label='" + std::string(name) + "']");

  page().set_hash("#/mappings");
  page().wait_for_button("Add");
  page().click_button("Add");
  page().wait_for_text("New Mapping");
  for (const std::string_view name : {"Pattern type", "Context", "Band"})
    expect_marked_by_tab("mapping form", "select[aria-label='" + std::string(name) + "']");
}

TEST_F(MainViewTest, WithoutASoundDeviceTheEngineErrorIsShownAndPlayIsDisabled) {
  start(Sound::NoDevice);
  // Detection goes on; every beat it finds fails to build an engine.
  page().wait_for_text(kBetaBadge);
  const WireJson failed = status();
  ASSERT_EQ(failed.at("transport_state"), "error") << failed.dump();
  const std::string error = failed.at("audio_error").get<std::string>();
  EXPECT_THAT(error, StartsWith("Failed to create audio engine: "));

  page().wait_for_text("\u26A0\uFE0F " + error);  // the red notice
  EXPECT_TRUE(page().shows_text("[lumivane:audio] " + error)) << "no toast with the engine's text";
  EXPECT_TRUE(page().shows_text("[lumivane:transport] Audio engine offline: "));
  EXPECT_FALSE(page().button_enabled(kErrorButton));
  EXPECT_EQ(program().driver().execute("return arguments[0].title;",
                                       WireJson::array({page().button(kErrorButton)})),
            error)
      << "the play button's tooltip";
}

}  // namespace
}  // namespace lumivane::test
