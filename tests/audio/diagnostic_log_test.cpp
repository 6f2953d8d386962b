// The diagnostic trace: its header, its lines, standard error, and what
// happens when the file goes away or cannot be made.
#include "audio/diagnostic_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/temp_dir.h"

namespace lumivane::audio {
namespace {

using test::TempDir;

// A clock that always returns one instant, so the header timestamp can be compared exactly.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(TimePoint t) : t_(t) {}
  [[nodiscard]] TimePoint now() const override { return t_; }

 private:
  TimePoint t_;
};

// Reads the whole file in binary mode so that every byte, newlines included, is compared as
// written.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a time point from whole seconds plus a sub-second part, converted to the clock's own
// duration.
TimePoint at(std::int64_t unix_seconds, std::chrono::nanoseconds fraction) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(unix_seconds) + fraction));
}

TEST(DiagnosticLog, HeaderStartsEachRunAndLinesFollowIt) {
  TempDir dir;
  // Leaves text from a previous run in the file; the expected content below shows that restart
  // replaces it.
  std::ofstream(dir / "lumivane-diag.log") << "lines of the previous run\n";

  DiagnosticLog log;
  log.restart(
      dir.path(),
      FixedClock(at(1772355907, std::chrono::milliseconds(123))));  // 2026-03-01T09:05:07.123Z
  log.write("BinauralEngine::new called");
  log.write("host=Alsa");

  EXPECT_EQ(read_file(dir / "lumivane-diag.log"),
            "=== LumiVane v0.2.14 started at 2026-03-01T09:05:07.123Z ===\n"
            "[lumivane:audio] BinauralEngine::new called\n"
            "[lumivane:audio] host=Alsa\n");
}

// With the real clock only the shape of the stamp can be checked: a dash at 4, a T at 10 and a
// colon at 16.
TEST(DiagnosticLog, HeaderTimeFollowsTheSystemClock) {
  TempDir dir;
  DiagnosticLog log;
  log.restart(dir.path());
  // "=== LumiVane v0.2.14 started at " + 2026-03-01T09:05:07[.fraction]Z + " ===\n"
  const std::string file = read_file(dir / "lumivane-diag.log");
  const std::string prefix = "=== LumiVane v0.2.14 started at ";
  const std::string suffix = "Z ===\n";
  ASSERT_TRUE(file.starts_with(prefix) && file.ends_with(suffix)) << file;
  const std::string stamp = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
  ASSERT_GE(stamp.size(), 19u) << stamp;
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[16], ':');
  const std::size_t fraction = stamp.size() - 19;
  // Past the 19-character date and time there is either nothing or a dot followed by 3, 6 or 9
  // digits.
  EXPECT_TRUE(fraction == 0 || fraction == 4 || fraction == 7 || fraction == 10) << stamp;
}

TEST(DiagnosticLog, EveryLineAlsoGoesToStandardErrorButNotTheHeader) {
  TempDir dir;
  DiagnosticLog log;
  testing::internal::CaptureStderr();
  // This line goes only to standard error, because no file has been set yet.
  log.write("before the restart");
  log.restart(dir.path());
  log.write("after the restart");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[lumivane:audio] before the restart\n[lumivane:audio] after the restart\n");
  const std::string file = read_file(dir / "lumivane-diag.log");
  EXPECT_EQ(file.find("before the restart"), std::string::npos);
  EXPECT_NE(file.find("after the restart"), std::string::npos);
}

// When the file is deleted after restart, the next write creates it again, holding just that line
// and no header.
TEST(DiagnosticLog, ADeletedFileIsCreatedAgainWithoutAHeader) {
  TempDir dir;
  DiagnosticLog log;
  log.restart(dir.path());
  std::filesystem::remove(dir / "lumivane-diag.log");
  log.write("stream built ok");
  EXPECT_EQ(read_file(dir / "lumivane-diag.log"), "[lumivane:audio] stream built ok\n");
}

TEST(DiagnosticLog, AnUnwritableDirectoryLosesOnlyTheFile) {
  TempDir dir;
  const auto missing = dir / "no-such-dir";
  DiagnosticLog log;
  // Restarting into a directory that does not exist leaves the file unwritten but keeps the path;
  // the directory is not created.
  log.restart(missing);
  EXPECT_EQ(log.file(), missing / "lumivane-diag.log");  // kept although nothing was written
  testing::internal::CaptureStderr();
  log.write("still on standard error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lumivane:audio] still on standard error\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Only the first restart picks the path; the second changes neither the recorded file nor where
// lines are written.
TEST(DiagnosticLog, ThePathIsSetOnce) {
  TempDir first;
  TempDir second;
  DiagnosticLog log;
  log.restart(first.path());
  log.restart(second.path());
  log.write("which file");
  EXPECT_EQ(log.file(), first / "lumivane-diag.log");
  EXPECT_NE(read_file(first / "lumivane-diag.log").find("which file"), std::string::npos);
  EXPECT_EQ(read_file(second / "lumivane-diag.log").find("which file"), std::string::npos);
}

}  // namespace
}  // namespace lumivane::audio
