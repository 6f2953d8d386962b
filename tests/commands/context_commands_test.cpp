// The detection tick and the manual override against a real X server (Xvfb)
// and real alsa-lib with no usable device, so every engine creation fails at
// once and leaves its trace on standard error.
#include "commands/context_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/alsa_fixture.h"
#include "fixtures/log_capture.h"
#include "fixtures/manual_clock.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"

namespace lumivane::commands {
namespace {

using context::ContextType;
using context::DetectedContext;
using std::chrono::milliseconds;

constexpr std::string_view kCommandsPrefix = "[lumivane_lib::commands]";

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Shared by both suites: the audio state outlives nothing it needs, the ALSA
// world is declared first so it goes last, and one clock drives the state and
// the calls.
class CommandsTest : public ::testing::Test {
 protected:
  std::unique_ptr<test::AlsaFixture> alsa = test::AlsaFixture::without_device();
  test::ManualClock clock;
  context::ContextState context{clock};
  audio::AudioState audio;

  std::optional<ContextType> override_type() {
    return context.detector.lock()->manual_override.get();
  }
  bool auto_detect() { return context.detector.lock()->auto_detect_enabled.get(); }
  std::optional<DetectedContext> last_context() {
    return context.detector.lock()->last_context.get();
  }
  std::int64_t last_active_ms() { return context.detector.lock()->last_active_ms.get(); }
};

class DetectContextTest : public CommandsTest {
 protected:
  // Puts a window of a process named `app` with title `title` in front.
  void show(const std::string& app, const std::string& title) {
    owners.push_back(std::make_unique<test::NamedProcess>(app));
    const std::uint32_t window = x.create_window();
    x.set_net_wm_name(window, title);
    x.set_pid(window, static_cast<std::uint32_t>(owners.back()->pid()));
    x.set_active_window(window);
  }

  DetectedContext tick() {
    DetectedContext result = detect_context(audio, context, clock);
    EXPECT_EQ(result.url, std::nullopt);
    return result;
  }

  // The tick's own log lines, without date and time.
  std::vector<std::string> command_lines() const {
    std::vector<std::string> lines;
    for (auto& message : logs.messages())
      if (message.starts_with(kCommandsPrefix)) lines.push_back(message);
    return lines;
  }

  test::XvfbServer server;
  test::XWindowWriter x{server.display_name()};
  std::vector<std::unique_ptr<test::NamedProcess>> owners;
  test::LogCapture logs;
};

TEST_F(DetectContextTest, NormalTickAnswersTheProbedWindowAndLogsIt) {
  show("Code", "main.cpp");
  clock.advance(milliseconds(1234));
  const DetectedContext result = tick();

  EXPECT_EQ(result, (DetectedContext{ContextType::Coding, "Code", "main.cpp", std::nullopt,
                                     clock.now_ms()}));
  EXPECT_EQ(last_context(), result);
  EXPECT_EQ(last_active_ms(), clock.now_ms());
  EXPECT_EQ(context::to_json(result).dump(),
            R"({"context_type":"Coding","app_name":"Code","window_title":"main.cpp","url":null,)"
            R"("detected_at":)" +
                std::to_string(clock.now_ms()) + "}");
  const std::vector<std::string> expected = {
      "[lumivane_lib::commands][INFO] [lumivane:audio] detect_context called — browser_url=None",
      "[lumivane_lib::commands][INFO] [lumivane:audio] active window: app=Code, title=main.cpp",
  };
  EXPECT_EQ(command_lines(), expected);
  // The audio follows the record: Coding has a beat, kept although no
  // engine could be built.
  const auto profile = audio.current_profile.get();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->beat_type, audio::BeatType::Beta);
}

TEST_F(DetectContextTest, BrowserUrlIsCarriedAndLoggedInDebugForm) {
  context.browser_url->set(R"(https://a.example/"q"\x)");
  show("Code", "main.cpp");
  const DetectedContext result = detect_context(audio, context, clock);
  EXPECT_EQ(result.url, R"(https://a.example/"q"\x)");
  EXPECT_TRUE(
      logs.contains(R"(detect_context called — browser_url=Some("https://a.example/\"q\"\\x"))"));
}

// Another program's title and name reach the log file as one line each: a
// line feed cannot start a forged line, an escape byte cannot reach the
// terminal of whoever reads the log, and other text is written as it is.
TEST_F(DetectContextTest, WindowTextWithControlsIsLoggedAsOneEscapedLine) {
  const test::TempDir dir;
  const std::filesystem::path file = dir.path() / "logs" / "LumiVane.log";
  ASSERT_TRUE(log::open_file(file));
  show("ed\x1b]0;x\x07", "Zo\xC3\xAB\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged\x1b[2J");
  const DetectedContext result = tick();
  log::close_file();

  // The record itself keeps the title exactly as the window has it.
  EXPECT_EQ(result.window_title,
            "Zo\xC3\xAB\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged\x1b[2J");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> forged_lines;
  for (std::string line; std::getline(in, line);) {
    // Every line of the file is one of the facility's own.
    EXPECT_TRUE(line.starts_with("[20") && line.find("][lumivane_lib") == 21) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    if (line.find("forged") != std::string::npos) forged_lines.push_back(line.substr(22));
  }
  const std::vector<std::string> expected = {
      "[lumivane_lib::commands][INFO] [lumivane:audio] active window: "
      R"(app=ed\u{1b}]0;x\u{7}, title=Zo)"
      "\xC3\xAB"
      R"(\n[2026-01-01][00:00:00][lumivane_lib][INFO] forged\u{1b}[2J)"};
  EXPECT_EQ(forged_lines, expected);
}

TEST_F(DetectContextTest, IdleRuleJudgesEachTickByItsGapSinceTheLastActiveOne) {
  show("Code", "main.cpp");
  // The idle clock starts when the state is built, not at the first tick.
  clock.advance(milliseconds(300'001));
  const DetectedContext first_idle = tick();
  EXPECT_EQ(first_idle.context_type, ContextType::Idle);
  EXPECT_EQ(last_context(), std::nullopt);

  clock.advance(milliseconds(1));
  const DetectedContext active = tick();
  ASSERT_EQ(active.context_type, ContextType::Coding);

  // Exactly five minutes is still active; one millisecond more is idle.
  clock.advance(milliseconds(300'000));
  const DetectedContext boundary = tick();
  EXPECT_EQ(boundary.context_type, ContextType::Coding);
  EXPECT_EQ(last_context(), boundary);

  clock.advance(milliseconds(300'001));
  const DetectedContext idle = tick();
  EXPECT_EQ(idle,
            (DetectedContext{ContextType::Idle, "Code", "main.cpp", std::nullopt, clock.now_ms()}));
  EXPECT_EQ(last_context(), boundary);
  EXPECT_FALSE(audio.current_profile.get()) << "Idle is silent";

  // The idle verdict restarted the idle clock: the next tick five minutes on
  // is active again, and another long gap is idle again.
  clock.advance(milliseconds(300'000));
  const DetectedContext back = tick();
  EXPECT_EQ(back.context_type, ContextType::Coding);
  EXPECT_EQ(last_context(), back);
  EXPECT_TRUE(audio.current_profile.get());

  clock.advance(milliseconds(300'001));
  EXPECT_EQ(tick().context_type, ContextType::Idle);
  clock.advance(milliseconds(2'000));
  EXPECT_EQ(tick().context_type, ContextType::Coding);
}

TEST_F(DetectContextTest, OverrideAnswersItsRecordWhileTheProbeStillRuns) {
  show("Code", "main.cpp");
  const std::int64_t active_at = clock.now_ms();
  ASSERT_EQ(tick().context_type, ContextType::Coding);
  ASSERT_EQ(set_manual_override("writing", audio, context, clock), "Writing");

  // Far past the idle limit: an override is never judged idle.
  logs.clear();
  clock.advance(milliseconds(400'000));
  const DetectedContext forced = tick();
  const DetectedContext expected{ContextType::Writing, "Manual Override", "", std::nullopt,
                                 clock.now_ms()};
  EXPECT_EQ(forced, expected);
  EXPECT_EQ(last_context(), expected);
  EXPECT_EQ(last_active_ms(), active_at);
  const std::vector<std::string> lines = {
      "[lumivane_lib::commands][INFO] [lumivane:audio] detect_context called — browser_url=None",
      "[lumivane_lib::commands][INFO] [lumivane:audio] active window: app=Code, title=main.cpp",
  };
  EXPECT_EQ(command_lines(), lines);
  // The audio got the override's type (Writing: Alpha), not the window's.
  const auto profile = audio.current_profile.get();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->beat_type, audio::BeatType::Alpha);

  // Back to automatic: the gap since the last normal tick counts, override
  // ticks did not refresh it.
  EXPECT_EQ(resume_auto_detect(context), "auto");
  clock.advance(milliseconds(10));
  const DetectedContext idle = tick();
  EXPECT_EQ(idle,
            (DetectedContext{ContextType::Idle, "Code", "main.cpp", std::nullopt, clock.now_ms()}));
  EXPECT_EQ(last_context(), expected);
  clock.advance(milliseconds(3'000));
  EXPECT_EQ(tick().context_type, ContextType::Coding);
}

TEST_F(DetectContextTest, UnreadableWindowGivesUnknownForBoth) {
  // At 09:05 UTC the fallback for a window it cannot name is Ambient.
  const test::ScopedEnv tz("TZ", "UTC");
  struct Case {
    const char* name;
    bool with_display;
    std::string warning;  // start of the warning's text
  };
  const Case cases[] = {
      {"no active window", true,
       "Could not detect active window: No active window (root or empty)"},
      {"no display", false, "Could not detect active window: X11: "},
  };
  x.remove_active_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    std::optional<test::ScopedEnv> display;
    if (!c.with_display) display.emplace("DISPLAY", std::nullopt);
    const DetectedContext result = tick();
    EXPECT_EQ(result, (DetectedContext{ContextType::Ambient, "Unknown", "Unknown", std::nullopt,
                                       clock.now_ms()}));
    const std::vector<std::string> lines = command_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        "[lumivane_lib::commands][INFO] [lumivane:audio] detect_context called — browser_url=None");
    EXPECT_TRUE(lines[1].starts_with(std::string(kCommandsPrefix) + "[WARN] " + c.warning))
        << lines[1];
    EXPECT_EQ(lines[2],
              "[lumivane_lib::commands][INFO] [lumivane:audio] active window: app=Unknown, "
              "title=Unknown");
  }
}

using ManualOverrideTest = CommandsTest;

TEST_F(ManualOverrideTest, WordsForceTheirTypeOrClearOrAreUnknown) {
  struct Case {
    std::string word;
    std::expected<std::string, std::string> answer;
    std::optional<ContextType> forced;  // the override afterwards, for answers
  };
  using enum ContextType;
  const auto unknown = [](std::string text) { return std::unexpected(std::move(text)); };
  const Case cases[] = {
      {"coding", "Coding", Coding},
      {"Coding", "Coding", Coding},
      {"CODING", "Coding", Coding},
      {"writing", "Writing", Writing},
      {"creative", "Creative", Creative},
      {"video", "PassiveWatch", PassiveWatch},
      {"PassiveWatch", "PassiveWatch", PassiveWatch},
      {"comm", "Communication", Communication},
      {"email", "Communication", Communication},
      {"communication", "Communication", Communication},
      {"meeting", "Meeting", Meeting},
      {"relax", "Relaxation", Relaxation},
      {"relaxation", "Relaxation", Relaxation},
      {"meditation", "Relaxation", Relaxation},
      {"music", "Music", Music},
      {"sleep", "SleepPrep", SleepPrep},
      {"sleepprep", "SleepPrep", SleepPrep},
      {"game", "Gaming", Gaming},
      {"gaming", "Gaming", Gaming},
      {"ambient", "Ambient", Ambient},
      {"default", "Ambient", Ambient},
      {"", "auto", std::nullopt},
      {"auto", "auto", std::nullopt},
      {"Auto", "auto", std::nullopt},
      {"AUTO", "auto", std::nullopt},
      {"idle", unknown("Unknown: idle"), {}},
      {"Idle", unknown("Unknown: Idle"), {}},
      {" coding", unknown("Unknown:  coding"), {}},
      {"coding ", unknown("Unknown: coding "), {}},
      {"ＣＯＤＩＮＧ", unknown("Unknown: ＣＯＤＩＮＧ"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("word \"" + c.word + "\"");
    // An unknown word must leave an override in force untouched.
    ASSERT_EQ(set_manual_override("game", audio, context, clock), "Gaming");
    EXPECT_EQ(set_manual_override(c.word, audio, context, clock), c.answer);
    const std::optional<ContextType> expected_override = c.answer ? c.forced : Gaming;
    EXPECT_EQ(override_type(), expected_override);
    EXPECT_EQ(auto_detect(), !expected_override.has_value());
  }
}

TEST_F(ManualOverrideTest, ForcingRetunesAtOnceAndLeavesTheDetectorRecordsAlone) {
  const DetectedContext earlier{ContextType::Music, "Spotify", "song", std::nullopt, 5};
  context.detector.lock()->last_context.set(earlier);
  const std::int64_t active_at = last_active_ms();
  clock.advance(milliseconds(60'000));

  testing::internal::CaptureStderr();
  EXPECT_EQ(set_manual_override("coding", audio, context, clock), "Coding");
  EXPECT_EQ(set_manual_override("Coding", audio, context, clock), "Coding");
  EXPECT_EQ(resume_auto_detect(context), "auto");
  EXPECT_EQ(resume_auto_detect(context), "auto");
  EXPECT_EQ(set_manual_override("nope", audio, context, clock),
            std::unexpected(std::string("Unknown: nope")));
  const std::string err = testing::internal::GetCapturedStderr();

  // One audio update per successful forcing, none for clearing or a bad word.
  EXPECT_EQ(count(err, "update_beat_for_context: ctx="), 2u) << err;
  EXPECT_EQ(count(err, "update_beat_for_context: ctx=Coding"), 2u) << err;
  const auto profile = audio.current_profile.get();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->beat_type, audio::BeatType::Beta);

  EXPECT_EQ(override_type(), std::nullopt);
  EXPECT_TRUE(auto_detect());
  EXPECT_EQ(last_context(), earlier);
  EXPECT_EQ(last_active_ms(), active_at);
}

}  // namespace
}  // namespace lumivane::commands
