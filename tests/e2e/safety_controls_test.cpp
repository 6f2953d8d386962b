// The safety controls of the whole program, where a user meets them. The
// tray's "I feel unwell" stop in the real window, with the page polling and
// an editor's window in front: the tone stops and stays off through the
// page's detection ticks until the user presses Play. A pause holds the
// volume and carrier the user changes meanwhile, and a Meeting override stays
// silent through Pause and Play. And stored volume and
// carrier values far outside the commands' bounds, read at start-up: the
// tone the ALSA test sink receives stays capped, finite and in range.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/tone_analysis.h"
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
using ::testing::HasSubstr;

// Below this a sample counts as silence (as the sink watch takes it).
constexpr float kAudible = 1e-4f;

// ---- the stop holds ---------------------------------------------------------

// The notice accepted and the tour done, a tray host on the bus and the
// editor's window in front.
class DiscomfortStopTest : public StartedProgramTest {
 protected:
  void SetUp() override {
    start({.binary = LUMIVANE_PROGRAM_PATH,
           .seed = kGateAndTourPassed,
           .tray_host = true,
           .front = FrontSpec{"code", std::string(kEditorTitle)}});
  }
};

TEST_F(DiscomfortStopTest, TheTraysStopSilencesTheSinkThroughThePagesPollingUntilPlay) {
  // The page's poll has found the editor and its beat plays.
  page().wait_for_text(kBetaBadge);
  SinkWatch watch(sink());
  ASSERT_TRUE(watch.wait_for_tone()) << "no tone reaches the sink";
  page().wait_for_button("Pause");

  const StatusNotifierHost::Item item = host().wait_for_item();
  host().click(item, kDiscomfortItem);
  ASSERT_TRUE(watch.wait_until_still()) << "samples keep arriving after the stop";
  ASSERT_TRUE(wait_until([&] { return data().usage_logs().size() == 1; }, 10s));
  EXPECT_EQ(data().usage_logs()[0].context_type, "DiscomfortStop");

  // 20 s of the page's polling: a detection tick every 3 s, each one with
  // the editor's beat, and not one sample reaches the sink.
  const std::size_t ticks_at_stop = data().beat_updates();
  const std::size_t samples_at_stop = watch.count();
  EXPECT_TRUE(watch.stays_still(20s)) << "the tone came back after the stop";
  EXPECT_GE(data().beat_updates(), ticks_at_stop + 5) << "the page did not go on polling";

  const WireJson held = status();
  EXPECT_EQ(held.at("transport_state"), "paused") << held.dump();
  EXPECT_EQ(held.at("is_paused"), true);
  EXPECT_EQ(held.at("context_type"), "Coding");
  EXPECT_EQ(held.at("beat_type"), "Beta");
  EXPECT_TRUE(page().has_button("Play")) << "the main view does not offer Play";
  EXPECT_FALSE(page().has_button("Pause"));
  const WireJson safety = page().invoke("get_safety_status").value();
  EXPECT_EQ(safety.at("discomfort_active"), true) << safety.dump();

  // The user's own Play brings the tone back: a new stream, so the sink's
  // file begins again.
  page().click_button("Play");
  page().wait_for_button("Pause");
  ASSERT_TRUE(wait_until(
      [&] {
        const std::size_t now = watch.count();
        const std::size_t from = now < samples_at_stop ? 0 : samples_at_stop;
        const std::vector<float> fresh = sink().played_samples_from(from);
        return std::ranges::any_of(fresh, [](float s) { return std::fabs(s) > kAudible; });
      },
      15s))
      << "Play did not bring the tone back";
  const WireJson playing = status();
  EXPECT_EQ(playing.at("transport_state"), "playing") << playing.dump();
  EXPECT_EQ(playing.at("is_paused"), false);
}

// ---- a pause and a silent context stay silent -----------------------------

// The loudest sample of the last `span` the sink received.
float recent_peak(const AlsaFixture& alsa, std::chrono::milliseconds span = 200ms) {
  const std::size_t span_samples = static_cast<std::size_t>(alsa.rate()) * alsa.channels() *
                                   static_cast<std::size_t>(span.count()) / 1000;
  const std::size_t count = alsa.played_sample_count();
  return peak(alsa.played_samples_from(count > span_samples ? count - span_samples : 0));
}

// The strongest frequency of one ear over the last second played.
double ear_frequency(const AlsaFixture& alsa, unsigned channel, double low, double high) {
  const std::vector<float> ear = channel_of(alsa.played_samples(), alsa.channels(), channel);
  if (ear.size() < alsa.rate()) return 0;
  return strongest_frequency(std::span(ear).last(alsa.rate()), alsa.rate(), low, high);
}

TEST_F(DiscomfortStopTest, APauseAndAMeetingHoldTheSilenceThroughChangesAndPlay) {
  const auto invoke_ok = [&](std::string_view cmd, const WireJson& args) {
    const InvokeAnswer answer = page().invoke(cmd, args);
    EXPECT_TRUE(answer.ok.has_value()) << cmd << ": " << answer.error.value_or("");
  };
  page().wait_for_text(kBetaBadge);
  SinkWatch watch(sink());
  ASSERT_TRUE(watch.wait_for_tone()) << "no tone reaches the sink";
  page().wait_for_button("Pause");

  // A Meeting override fades the beat out; Pause and Play must not bring the
  // last beat back, not even until the next detection tick.
  invoke_ok("set_manual_override", WireJson{{"contextType", "meeting"}});
  ASSERT_TRUE(wait_until([&] { return recent_peak(sink()) < 0.002f; }, 20s))
      << "the Meeting override did not fade the tone out";
  const float meeting_level = recent_peak(sink());
  const std::size_t before_toggle = sink().played_sample_count();
  page().click_button("Pause");
  page().wait_for_button("Play");
  page().click_button("Play");
  page().wait_for_button("Pause");
  std::this_thread::sleep_for(4s);
  EXPECT_LE(peak(sink().played_samples_from(before_toggle)), meeting_level + 1e-4f)
      << "the last beat came back in the Meeting context";

  // Back to detection: the editor's beat sounds again.
  invoke_ok("set_manual_override", WireJson{{"contextType", "auto"}});
  ASSERT_TRUE(wait_until([&] { return recent_peak(sink()) > 0.015f; }, 20s))
      << "the beat did not come back after the override";

  // Paused, the main view's volume slider (clicked at its middle) and a new
  // carrier through the page are kept for Play and not heard.
  page().click_button("Pause");
  page().wait_for_button("Play");
  ASSERT_TRUE(wait_until([&] { return recent_peak(sink()) < 0.004f; }, 20s))
      << "the pause did not fade the tone out";
  const float paused_level = recent_peak(sink());
  const std::size_t before_changes = sink().played_sample_count();
  const auto sliders =
      program().driver().find_elements("css selector", "input[aria-label='Volume']");
  ASSERT_EQ(sliders.size(), 1u);
  program().driver().element_click(sliders[0]);
  invoke_ok("set_carrier_frequency", WireJson{{"freq", 250.0}});
  ASSERT_TRUE(wait_until([&] { return status().at("volume").get<double>() > 0.1; }, 10s))
      << status().dump();
  const double volume = status().at("volume").get<double>();
  std::this_thread::sleep_for(8s);
  EXPECT_LE(peak(sink().played_samples_from(before_changes)), paused_level + 1e-4f)
      << "a change made while paused was heard";
  const WireJson held = status();
  EXPECT_EQ(held.at("transport_state"), "paused") << held.dump();
  EXPECT_EQ(held.at("carrier_frequency"), 250.0);

  // Play: the tone glides up to the new volume (above 0.8 of it after some
  // 3 s), as the Beta pair around the new carrier.
  page().click_button("Play");
  page().wait_for_button("Pause");
  ASSERT_TRUE(wait_until([&] { return recent_peak(sink()) > 0.8 * volume; }, 20s))
      << "Play did not resume at the new volume";
  EXPECT_NEAR(ear_frequency(sink(), 0, 230, 270), 242.5, 0.5);
  EXPECT_NEAR(ear_frequency(sink(), 1, 230, 270), 257.5, 0.5);
  EXPECT_LE(recent_peak(sink()), volume + 1e-3);
  EXPECT_EQ(status().at("transport_state"), "playing");
}

// ---- caps that hold from storage ---------------------------------------------

struct StoredCase {
  const char* key;
  const char* value;
  float volume_used;
  float carrier_used;
  const char* sync_line;
};

void PrintTo(const StoredCase& c, std::ostream* out) { *out << c.key << " = " << c.value; }

// The program started directly, as the desktop starts it, in a world of its
// own with one stored preference; it plays the Ambient beat (Alpha 10 Hz)
// from the start, so the left ear's tone lies 5 Hz below the carrier.
TEST(StoredToneSettings, AreUsedWithinTheCommandsBoundsWhateverIsStored) {
  const StoredCase table[] = {
      {"volume", "10", 0.25f, 200.0f, "volume=0.250 carrier=200 Hz"},
      {"volume", "nan", 0.025f, 200.0f, "volume=0.025 carrier=200 Hz"},
      {"carrier_frequency", "30000", 0.025f, 400.0f, "volume=0.025 carrier=400 Hz"},
  };
  for (const StoredCase& row : table) {
    SCOPED_TRACE(::testing::PrintToString(row));
    PrivateDesktop desktop(AlsaFixture::with_sink());
    PrefList prefs = kGateAndTourPassed;
    prefs.emplace_back(row.key, row.value);
    ProgramData(desktop.data_home()).seed_prefs(prefs);

    const std::filesystem::path out = desktop.work() / "stdout";
    auto program =
        std::make_unique<ChildProcess>(std::vector<std::string>{LUMIVANE_PROGRAM_PATH}, out);
    SinkWatch watch(desktop.alsa());
    ASSERT_TRUE(watch.wait_for_tone(60s)) << "no tone reaches the sink\n" << read_file(out);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(program->running()) << read_file(out);
    program.reset();  // ended: the sink's file holds all it played

    const std::string log = read_file(out);
    EXPECT_THAT(log, HasSubstr(std::string("[lumivane:audio] Startup sync: ") + row.sync_line));
    EXPECT_EQ(ProgramData(desktop.data_home()).pref(row.key), row.value)
        << "the stored row is left as it is";

    const std::vector<float> played = desktop.alsa().played_samples();
    const unsigned channels = desktop.alsa().channels();
    ASSERT_GE(played.size(), std::size_t{channels} * desktop.alsa().rate());
    EXPECT_TRUE(std::ranges::all_of(played, [](float s) { return std::isfinite(s); }))
        << "a sample that is not finite reached the sink";
    EXPECT_LE(peak(played), row.volume_used + 1e-6f);
    EXPECT_GE(peak(played), 0.9f * row.volume_used) << "quieter than the value in use";

    // The last whole second of the left channel: one tone, carrier − 5 Hz.
    const std::vector<float> left = channel_of(played, channels, 0);
    const std::span<const float> second = std::span(left).last(desktop.alsa().rate());
    EXPECT_NEAR(strongest_frequency(second, desktop.alsa().rate(), row.carrier_used - 15.0,
                                    row.carrier_used + 5.0),
                row.carrier_used - 5.0, 0.5);
  }
}

}  // namespace
}  // namespace lumivane::test
