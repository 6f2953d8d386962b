/*
 * Tests the log module's line layout "[date][time][target][LEVEL] message" with a UTC stamp, its
 * level names, and its writing to standard output. LogCapture collects only the lines logged while
 * it exists, and most tests check its messages, which leave out the stamp. The file sink is
 * process-wide: each file test opens it under a FileGuard, so it is closed before the next test.
 * Those tests cover directory creation, appending across opens, in-place rotation bounded by
 * kMaxFileBytes, and failed opens that leave the other sinks working.
 */
#include "support/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/log_capture.h"
#include "fixtures/temp_dir.h"

namespace lumivane {
namespace {

using test::LogCapture;
using test::TempDir;
using testing::ElementsAre;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// std::getline drops each newline, so a final newline adds no empty last line.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `line` starts with "[YYYY-MM-DD][HH:MM:SS]" ('9' in the mask stands
// for any digit).
bool starts_with_stamp(std::string_view line) {
  // The mask is 22 characters long, the same stamp width that the tests below cut off with
  // substr(22) and substr(0, 22).
  constexpr std::string_view mask = "[9999-99-99][99:99:99]";
  if (line.size() < mask.size()) return false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A '9' in the mask needs a digit there; any other mask character must appear literally.
    if (mask[i] == '9' ? !digit : line[i] != mask[i]) return false;
  }
  return true;
}

// Closes the process-wide log file when a test is done with it.
struct FileGuard {
  FileGuard() = default;
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  // Closing in the destructor also runs when an ASSERT returns early from the test body.
  ~FileGuard() { log::close_file(); }
};

TEST(Log, LineLayout) {
  LogCapture capture;
  log::info("lumivane_lib::audio", "Output device: {x} 100%");
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string line = capture.lines()[0];
  EXPECT_TRUE(starts_with_stamp(line)) << line;
  // The braces and percent sign come through unchanged, so the message is not used as a format
  // string.
  EXPECT_EQ(line.substr(22), "[lumivane_lib::audio][INFO] Output device: {x} 100%");
  EXPECT_THAT(capture.messages(),
              ElementsAre("[lumivane_lib::audio][INFO] Output device: {x} 100%"));
  EXPECT_TRUE(capture.contains("Output device"));
  EXPECT_FALSE(capture.contains("absent"));
}

TEST(Log, EveryLevelIsWrittenWithItsUpperCaseName) {
  LogCapture capture;
  log::trace("t", "a");
  log::debug("t", "b");
  log::info("t", "c");
  log::warn("t", "d");
  log::error("t", "e");
  log::write(log::Level::Warn, "lumivane_lib", "f");
  EXPECT_THAT(capture.messages(),
              ElementsAre("[t][TRACE] a", "[t][DEBUG] b", "[t][INFO] c", "[t][WARN] d",
                          "[t][ERROR] e", "[lumivane_lib][WARN] f"));
}

TEST(Log, CaptureSeesOnlyLinesOfItsLifetime) {
  log::info("t", "before");
  // Held in an optional so the capture can be destroyed partway through the test with reset().
  std::optional<LogCapture> capture(std::in_place);
  log::info("t", "during");
  // Read before reset, because the capture's lines are gone once it is destroyed.
  const auto lines = capture->messages();
  capture.reset();
  log::info("t", "after");
  EXPECT_THAT(lines, ElementsAre("[t][INFO] during"));
}

TEST(Log, LinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  log::warn("lumivane_lib::commands", "on stdout");
  const std::string out = testing::internal::GetCapturedStdout();
  // EndsWith because the stamp comes before the target on the same line.
  EXPECT_THAT(out, testing::EndsWith("[lumivane_lib::commands][WARN] on stdout\n"));
}

std::string utc_stamp(std::time_t secs) {
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &utc);
  return text;
}

TEST(Log, TimeIsUtcWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  // The caller's TZ is kept so it can be restored after the test.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "XXX-5", 1);
  ::tzset();

  LogCapture capture;
  // Bracketing the call with two readings allows for a second boundary between them; the stamp
  // must match one of the two.
  const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  log::info("t", "when");
  const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());

  // TZ is restored before the assertions so a failing ASSERT cannot leave it changed.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string stamp = capture.lines()[0].substr(0, 22);
  EXPECT_TRUE(stamp == utc_stamp(before) || stamp == utc_stamp(after)) << stamp;
}

TEST(Log, FileIsCreatedWithItsDirectoryAndAppendedTo) {
  TempDir dir;
  // The "logs" directory does not exist yet, so open_file has to create it.
  const auto path = dir / "logs" / "lumivane.log";
  {
    FileGuard guard;
    ASSERT_TRUE(log::open_file(path));
    log::info("lumivane_lib", "first run");
  }
  {
    FileGuard guard;
    ASSERT_TRUE(log::open_file(path));
    log::error("lumivane_lib", "second run");
  }
  // Written after the guard closed the file, so it must not reach the file.
  log::info("lumivane_lib", "after close");
  const auto lines = file_lines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], testing::EndsWith("[lumivane_lib][INFO] first run"));
  EXPECT_THAT(lines[1], testing::EndsWith("[lumivane_lib][ERROR] second run"));
  EXPECT_TRUE(starts_with_stamp(lines[1])) << lines[1];
}

TEST(Log, FileRotatesInPlaceKeepingNoOlderFile) {
  TempDir dir;
  const auto path = dir / "lumivane.log";
  FileGuard guard;
  ASSERT_TRUE(log::open_file(path));
  const std::string padding(70, 'x');
  std::size_t written = 0;
  int count = 0;
  // Writing more than three times the limit forces the file to rotate several times.
  while (written <= 3 * log::kMaxFileBytes) {
    const std::string message = "line " + std::to_string(count++) + " " + padding;
    log::info("lumivane_lib", message);
    written += 22 + 20 + message.size() + 1;  // stamp, "[lumivane_lib][INFO] ", text, newline
  }

  const auto size = std::filesystem::file_size(path);
  // The file stays within the limit and is not empty, so rotation cuts it down in place.
  EXPECT_LE(size, log::kMaxFileBytes);
  EXPECT_GT(size, 0u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // No renamed or numbered older file is left beside it.
  EXPECT_THAT(names, ElementsAre("lumivane.log"));

  // The file holds the newest lines, from a line start after the last rotation.
  const auto lines = file_lines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), testing::HasSubstr("line " + std::to_string(count - 1) + " "));
  // The first kept line starts with a stamp, so rotation cut the file at a line start.
  EXPECT_THAT(lines.front(), testing::StartsWith("["));
  EXPECT_THAT(read_file(path), testing::Not(testing::HasSubstr("line 0 ")));
}

TEST(Log, OpenFileFailsWhenThePathCannotBeAFile) {
  TempDir dir;
  { std::ofstream(dir / "plain") << "not a directory"; }
  FileGuard guard;
  EXPECT_FALSE(log::open_file(dir / "plain" / "logs" / "lumivane.log"));
  std::filesystem::create_directory(dir / "a_directory");
  // An existing directory cannot be opened as the log file either.
  EXPECT_FALSE(log::open_file(dir / "a_directory"));

  // Standard output and other sinks still work.
  LogCapture capture;
  log::info("t", "still logging");
  EXPECT_THAT(capture.messages(), ElementsAre("[t][INFO] still logging"));
}

}  // namespace
}  // namespace lumivane
