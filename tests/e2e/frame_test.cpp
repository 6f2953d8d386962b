// The page's frame in the real window: the safety gate, the tour (and the
// play button against the first tone after it), the break overlay and the
// page's answer to the tray's stop item, with the program driven by
// WebKitWebDriver under Xvfb, its real database in a temporary data home
// and its tone played into the ALSA test sink. The tray is reached the way
// a panel reaches it: over the private session bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/focused_element.h"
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
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kDisagree = "Disagree & Quit";
constexpr std::string_view kBreakTitle = "Time for a Break";
constexpr std::string_view kBreakStillPlaying =
    "Your audio is still playing. Pause it and rest your ears for the 10-minute break.";
constexpr std::string_view kBreakPauseIt =
    "Binaural audio is still playing \u2014 pause it for your safety";
constexpr std::string_view kBreakPaused =
    "Your audio is paused. Rest your ears for the 10-minute break.";
constexpr std::string_view kBreakRest = "Binaural audio is paused \u2014 rest your ears";
// How long the page is given to show something it must not show (the gate
// or the tour on a later start) before the test concludes it does not.
constexpr auto kGraceForAbsence = 1500ms;
constexpr auto kStoredLimit = 10s;
// The span over which the first run's play button is compared with the
// sink, the pace of those samples, and how long the tone may have been
// heard while the button still offers Play.
constexpr auto kButtonWatchSpan = 5s;
constexpr auto kButtonSamplePace = 20ms;
constexpr auto kButtonLagAllowed = 500ms;

// The main view's play button compared with what the sink received, sample
// by sample.
struct ButtonAgainstTone {
  bool tone_heard = false;
  // From the first sample that found the tone to the first after it whose
  // button offered Pause.
  std::optional<std::chrono::milliseconds> tone_to_pause;
  // The longest the tone had been heard at a sample whose button offered Play.
  std::chrono::milliseconds play_offered_into_tone{0};
};

class FrameTest : public StartedProgramTest {
 protected:
  // Starts the program in a fresh desktop; `seed` preferences are stored
  // before the start, and a StatusNotifier host is started first when asked.
  void start(const PrefList& seed = {}, bool with_tray_host = false) {
    StartedProgramTest::start(
        {.binary = LUMIVANE_PROGRAM_PATH, .seed = seed, .tray_host = with_tray_host});
  }

  // After a start whose page must show neither the gate nor the tour: waits
  // until something is drawn and the page's first requests have had their
  // answers, then gives the page a moment more.
  void settle_page() {
    ASSERT_TRUE(wait_until([&] { return !page().text().empty(); }, 30s))
        << "the page draws nothing";
    ASSERT_TRUE(page().invoke("get_prefs").ok.has_value());
    ASSERT_TRUE(page().invoke("get_safety_status").ok.has_value());
    std::this_thread::sleep_for(kGraceForAbsence);
  }

  std::string focused() { return page().driver().execute(kFocusedElement).get<std::string>(); }

  void press(std::string_view key) { page().driver().press_keys({std::string(key)}); }

  // Samples the sink (from sample `from` on) and then the play button, every
  // kButtonSamplePace for `span`.
  ButtonAgainstTone watch_button_against_tone(const SinkWatch& sink, std::size_t from,
                                              std::chrono::milliseconds span) {
    ButtonAgainstTone seen;
    std::optional<Clock::time_point> tone_at;
    const Clock::time_point end = Clock::now() + span;
    for (Clock::time_point next = Clock::now(); next < end; next += kButtonSamplePace) {
      std::this_thread::sleep_until(next);
      if (!tone_at && sink.tone_arrived(from)) tone_at = Clock::now();
      const bool offers_play = page().has_button("Play");
      const bool offers_pause = !offers_play && page().has_button("Pause");
      if (!tone_at) continue;
      seen.tone_heard = true;
      const auto heard_for =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *tone_at);
      if (offers_play)
        seen.play_offered_into_tone = std::max(seen.play_offered_into_tone, heard_for);
      if (offers_pause && !seen.tone_to_pause) seen.tone_to_pause = heard_for;
    }
    return seen;
  }

  void expect_no_gate_or_tour() {
    const std::string shown = page().text();
    for (const char* gate : {"Safety First", "Safety Update", "Critical Safety Warning"})
      EXPECT_THAT(shown, Not(HasSubstr(gate)));
    EXPECT_FALSE(page().has_button(kAgree));
    for (const char* tour : {"Next", "Get Started", "Skip tour"})
      EXPECT_FALSE(page().has_button(tour)) << tour;
  }
};

TEST_F(FrameTest, FirstStartGoesGateThenTourThenMainAndASecondStartShowsNeither) {
  start();
  page().wait_for_text(kNoticeHeading);
  EXPECT_TRUE(page().layer_covers_window(kNoticeHeading)) << "the gate does not cover the window";

  // Disabled until both boxes are ticked and the notice is read to its end.
  EXPECT_FALSE(page().button_enabled(kAgree));
  page().tick_checkbox(kReadBox);
  EXPECT_FALSE(page().button_enabled(kAgree));
  page().tick_checkbox(kConditionsBox);
  EXPECT_FALSE(page().button_enabled(kAgree)) << "enabled before the notice was scrolled";
  ASSERT_TRUE(page().scroll_to_end_around(kNoticeHeading))
      << "the notice fits the window; the scroll rule is not exercised";
  ASSERT_TRUE(wait_until([&] { return page().button_enabled(kAgree); }, 5s))
      << "still disabled with both boxes ticked and the notice read";

  page().click_button(kAgree);
  page().wait_for_text_gone(kNoticeHeading);
  const WireJson status = page().invoke("get_safety_status").value();
  EXPECT_EQ(status.at("acknowledged"), true) << status.dump();
  EXPECT_EQ(status.at("requires_reack"), false);
  EXPECT_EQ(status.at("read_and_understood"), true);
  EXPECT_EQ(status.at("no_listed_conditions"), true);
  EXPECT_EQ(data().pref("safety_warning_accepted"), "true");
  EXPECT_EQ(data().pref("safety_ack_version"), std::string(kProgramVersion));

  // The tour: Back from the second slide on, Get Started and no Skip on the last.
  page().wait_for_button("Next");
  EXPECT_FALSE(page().has_button("Back"));
  EXPECT_TRUE(page().has_button("Skip tour"));
  page().click_button("Next");
  page().wait_for_button("Back");
  page().click_button("Next");
  page().wait_for_button("Get Started");
  EXPECT_FALSE(page().has_button("Next"));
  EXPECT_FALSE(page().has_button("Skip tour"));
  EXPECT_EQ(data().pref("onboarding_completed"), std::nullopt);
  // Nothing sounds before the main view's first detection; from then on the
  // button offers Pause soon after the tone is heard.
  const SinkWatch sink(program().desktop().alsa());
  const std::size_t before_start = sink.count();
  page().click_button("Get Started");
  const ButtonAgainstTone seen = watch_button_against_tone(sink, before_start, kButtonWatchSpan);
  ASSERT_TRUE(seen.tone_heard) << "no tone reached the sink after Get Started";
  ASSERT_TRUE(seen.tone_to_pause.has_value()) << "the button never offered Pause";
  RecordProperty("tone_to_pause_ms", std::to_string(seen.tone_to_pause->count()));
  EXPECT_LE(seen.play_offered_into_tone, kButtonLagAllowed)
      << "the button offered Play " << seen.play_offered_into_tone.count() << " ms into the tone";
  EXPECT_TRUE(
      wait_until([&] { return data().pref("onboarding_completed") == "true"; }, kStoredLimit));
  ASSERT_TRUE(wait_until([&] { return !page().has_button("Get Started"); }, 10s));
  settle_page();
  expect_no_gate_or_tour();

  restart();
  settle_page();
  expect_no_gate_or_tour();
}

TEST_F(FrameTest, TheKeyboardAlonePassesTheGateAndTabNeverReachesTheTourBeneathIt) {
  start();
  page().wait_for_text(kNoticeHeading);
  page().wait_for_button("Skip tour");  // drawn under the gate on a first start
  ASSERT_TRUE(wait_until([&] { return focused() == "region: " + std::string(kNoticeRegion); }, 5s))
      << "focus is on " << focused();

  // The notice scrolls by keys; read to its end, it counts as read.
  press(kKeyPageDown);
  press(kKeyEnd);
  EXPECT_TRUE(page().driver().execute("return document.activeElement.scrollTop > 0;").get<bool>())
      << "the keys did not scroll the notice";

  press(kKeyTab);
  EXPECT_THAT(focused(), HasSubstr("checkbox: " + std::string(kReadBox)));
  press(kKeySpace);
  press(kKeyTab);
  EXPECT_THAT(focused(), HasSubstr("checkbox: " + std::string(kConditionsBox)));
  press(kKeySpace);
  EXPECT_TRUE(page().checkbox_checked(kReadBox));
  EXPECT_TRUE(page().checkbox_checked(kConditionsBox));
  ASSERT_TRUE(wait_until([&] { return page().button_enabled(kAgree); }, 5s))
      << "still disabled with both boxes ticked and the notice read by keys";

  // A whole round of Tab stays in the gate.
  std::vector<std::string> round;
  for (int step = 0; step < 8; ++step) {
    press(kKeyTab);
    round.push_back(focused());
    for (const char* beneath : {"Next", "Skip tour"})
      EXPECT_THAT(round.back(), Not(HasSubstr(beneath))) << "Tab reached the tour";
    EXPECT_THAT(round.back(), Not(HasSubstr("(inert)")));
  }
  EXPECT_THAT(round, ::testing::Contains("region: " + std::string(kNoticeRegion)))
      << "Tab does not come round to the notice";

  // Round again to the agree button, then Enter.
  for (int step = 0; step < 8 && focused() != "button: " + std::string(kAgree); ++step)
    press(kKeyTab);
  ASSERT_EQ(focused(), "button: " + std::string(kAgree));
  press(kKeyEnter);
  page().wait_for_text_gone(kNoticeHeading);
  EXPECT_EQ(data().pref("safety_warning_accepted"), "true");
  EXPECT_EQ(data().pref("onboarding_completed"), std::nullopt) << "a key reached the tour's Skip";
  page().wait_for_button("Next");
}

TEST_F(FrameTest, DisagreeAndQuitEndsTheProgramWithStatusZeroAndRecordsTheStop) {
  start();
  page().wait_for_text(kNoticeHeading);
  const std::int64_t before = std::time(nullptr);
  try {
    page().click_button(kDisagree);
  } catch (const std::exception&) {
    // The program may be gone before the driver answers the click.
  }
  const std::optional<int> status = program().wait_for_exit(30s);
  const std::int64_t after = std::time(nullptr);
  ASSERT_TRUE(status.has_value()) << "the program still runs";
  EXPECT_EQ(*status, 0);

  const std::vector<UsageRow> rows = data().usage_logs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].context_type, "DiscomfortStop");
  EXPECT_EQ(rows[0].beat_type, "None");
  EXPECT_EQ(rows[0].app_name, "Safety");
  EXPECT_EQ(rows[0].duration_secs, 0);
  EXPECT_GE(rows[0].timestamp, before);
  EXPECT_LE(rows[0].timestamp, after);
  // Quitting is no acknowledgement.
  EXPECT_NE(data().pref("safety_warning_accepted"), "true");
}

TEST_F(FrameTest,
       TheSessionTickThatReachesNinetyMinutesOpensTheBreakOverlayAtTenMinutesTheTonePlayingOn) {
  // An accepted notice starts the Ambient tone at start-up. The settings
  // route keeps the main view, which ticks and detects by itself, out of it
  // (and so rebuilds nothing once the device breaks below).
  StartedProgramTest::start({.binary = LUMIVANE_PROGRAM_PATH,
                             .seed = kGateAndTourPassed,
                             .alsa = [] { return AlsaFixture::with_breakable_sink(); }});
  page().set_hash("#/settings");
  ASSERT_TRUE(page().invoke("get_status").value().at("is_playing") == true)
      << "the tone did not start";
  page().record_first_sight(kBreakTitle);

  const std::vector<InvokeAnswer> answers = page().invoke_times("tick_session", 180);
  // Each tick while playing adds 30 s; the one that reaches 5,400 s is the
  // first to ask for the break.
  std::optional<std::int64_t> break_at;
  for (const InvokeAnswer& answer : answers) {
    const WireJson& info = answer.value();
    if (info.at("break_required") == true) {
      break_at = info.at("elapsed_seconds").get<std::int64_t>();
      break;
    }
  }
  ASSERT_TRUE(break_at.has_value())
      << "no tick asked for a break; last: " << answers.back().value().dump();
  EXPECT_EQ(*break_at, 5400);
  EXPECT_EQ(answers.back().value().at("remaining_seconds"), 0);
  EXPECT_EQ(answers.back().value().at("session_active"), false);

  const std::string sight = page().wait_for_first_sight(kBreakTitle);
  EXPECT_THAT(sight, HasSubstr("10:00"));
  page().wait_for_button("I understand");

  // The break informs only, and says so: the tone goes on reaching the sink
  // while the overlay asks the user to pause it.
  for (const std::string_view line : {kBreakStillPlaying, kBreakPauseIt})
    EXPECT_TRUE(page().shows_text(line)) << line;
  for (const char* untrue : {"has been paused", "resume automatically", "audio paused"})
    EXPECT_THAT(page().text(), Not(HasSubstr(untrue)));
  SinkWatch sink(program().desktop().alsa());
  EXPECT_TRUE(sink.wait_for_tone()) << "the tone stopped at the break";
  EXPECT_EQ(page().invoke("get_status").value().at("is_playing"), true);

  // Paused (the tray's play/pause reaches the same command), the overlay says
  // so, its countdown going on.
  EXPECT_EQ(page().invoke("toggle_playback").value(), false);
  page().wait_for_text(kBreakPaused, 5s);
  EXPECT_TRUE(page().shows_text(kBreakRest));
  for (const std::string_view line : {kBreakStillPlaying, kBreakPauseIt})
    EXPECT_FALSE(page().shows_text(line)) << line;
  EXPECT_TRUE(page().has_button("I understand"));

  // Playing again, the stream dies under the tone: nothing is heard, and
  // the overlay says the audio is paused rather than asking for a pause.
  EXPECT_EQ(page().invoke("toggle_playback").value(), true);
  page().wait_for_text(kBreakStillPlaying, 5s);
  program().desktop().alsa().break_device();
  ASSERT_TRUE(wait_until(
      [&] { return page().invoke("get_status").value().at("transport_state") == "error"; }, 10s))
      << page().invoke("get_status").value().dump();
  page().wait_for_text(kBreakPaused, 5s);
  EXPECT_TRUE(page().shows_text(kBreakRest));
  for (const std::string_view line : {kBreakStillPlaying, kBreakPauseIt})
    EXPECT_FALSE(page().shows_text(line)) << line;
}

TEST_F(FrameTest, TheTrayStopItemSilencesTheToneWhileTheSettingsViewIsShown) {
  start(kGateAndTourPassed, /*with_tray_host=*/true);
  page().set_hash("#/settings");
  ASSERT_TRUE(wait_until([&] { return page().has_button("Back"); }, 30s))
      << "the settings view did not open\n"
      << page().text();
  SinkWatch sink(program().desktop().alsa());
  ASSERT_TRUE(sink.wait_for_tone()) << "no tone reaches the sink";

  // The program's own indicator, reached over the bus.
  const StatusNotifierHost::Item item = host().wait_for_item();
  EXPECT_EQ(host().pid_of(item), program().program_pid());
  host().click(item, kDiscomfortItem);

  EXPECT_TRUE(sink.wait_until_still()) << "samples keep arriving";
  EXPECT_TRUE(sink.stays_still()) << "samples arrived after the stream had stopped";
  EXPECT_TRUE(wait_until([&] { return data().usage_logs().size() == 1; }, kStoredLimit));
  const std::vector<UsageRow> rows = data().usage_logs();
  ASSERT_EQ(rows.size(), 1u) << "one click, one row";
  EXPECT_EQ(rows[0].context_type, "DiscomfortStop");
  EXPECT_TRUE(page().has_button("Back")) << "the settings view went away";
}

TEST_F(FrameTest, TheMainViewShowsPlayWithinASecondOfTheTrayStopItem) {
  start(kGateAndTourPassed, /*with_tray_host=*/true);
  page().wait_for_button("Pause");
  const StatusNotifierHost::Item item = host().wait_for_item();

  host().click(item, kDiscomfortItem);
  const Clock::time_point clicked = Clock::now();
  const bool shown = wait_until([&] { return page().has_button("Play"); }, 5s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
  ASSERT_TRUE(shown) << "the main view still shows Pause";
  RecordProperty("stop_to_play_ms", std::to_string(took.count()));
  EXPECT_LT(took, 1s) << "Play showed after " << took.count() << " ms";
  EXPECT_EQ(page().invoke("get_status").value().at("transport_state"), "paused");
}

}  // namespace
}  // namespace lumivane::test
