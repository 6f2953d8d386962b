// The program started under a user's locale in its real window: the locale
// is made for the test (fixtures/test_locale.h) and given to the program
// through LANG, LC_ALL and LOCPATH, and the toolkit sets it as the
// process's locale at start. Under tr_TR the image editor's window in front
// is still found by its name; under de_DE the logs still write numbers with
// a point.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/program_data.h"
#include "e2e/started_program_test.h"
#include "e2e/waiting.h"
#include "fixtures/test_locale.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class LocaleTest : public StartedProgramTest {
 protected:
  // Starts the program with the notice accepted and the tour done, under
  // `locale`; answers why not when the locale cannot be made.
  std::expected<void, std::string> start_under(const std::string& locale,
                                               std::optional<FrontSpec> front = std::nullopt) {
    if (auto made = make_test_locale(locale); !made) return made;
    StartedProgramTest::start(
        {.binary = LUMIVANE_PROGRAM_PATH,
         .seed = kGateAndTourPassed,
         .front = std::move(front),
         .env = {{"LANG", locale}, {"LC_ALL", locale}, {"LOCPATH", test_locale_dir().string()}}});
    return {};
  }
};

TEST_F(LocaleTest, ImageEditorInFrontIsCreativeUnderTurkish) {
  const auto started = start_under("tr_TR.UTF-8", FrontSpec{"gimp-2.10", "Export Image"});
  if (!started) GTEST_SKIP() << started.error();
  ASSERT_TRUE(wait_until([&] { return status().at("app_name") == "gimp-2.10"; }, 30s))
      << "the page's detection never saw the window in front: " << status().dump();
  const WireJson detected = status();
  EXPECT_EQ(detected.at("context_type"), "Creative") << detected.dump();
  EXPECT_EQ(detected.at("beat_type"), "Theta");
  page().wait_for_text("\U0001F9D8 6 Hz Theta");
}

TEST_F(LocaleTest, LogsWriteNumbersWithAPointUnderGerman) {
  const auto started = start_under("de_DE.UTF-8");
  if (!started) GTEST_SKIP() << started.error();
  const ProgramData files = data();
  const auto log = [&] { return read_file(files.dir() / "logs" / "LumiVane.log"); };
  const auto diagnostics = [&] { return read_file(files.dir() / "lumivane-diag.log"); };
  // Both are written by the set-up step, which may still run while the page
  // loads.
  ASSERT_TRUE(wait_until([&] { return log().find("Startup sync: ") != std::string::npos; }, 30s))
      << log();
  EXPECT_THAT(log(), HasSubstr("[lumivane_lib][INFO] [lumivane:audio] Startup sync: "
                               "volume=0.025 carrier=200 Hz\n"));
  ASSERT_TRUE(wait_until(
      [&] { return diagnostics().find("stream.play() called") != std::string::npos; }, 30s))
      << diagnostics();
  EXPECT_THAT(diagnostics(), HasSubstr("[lumivane:audio] stream.play() called, vol=0.025\n"));
}

}  // namespace
}  // namespace lumivane::test
