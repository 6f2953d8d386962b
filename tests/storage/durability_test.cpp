// A writer killed mid-stream (SIGKILL, no chance to clean up) leaves a
// database that opens, passes SQLite's integrity check and holds every write
// the writer saw return.

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "storage/preferences.h"
#include "storage/storage_state.h"

namespace lumivane::storage {
namespace {

enum class Keys { OnePerWrite, OneRewritten };

std::string key_of(Keys keys, std::uint64_t n) {
  return keys == Keys::OnePerWrite ? "k" + std::to_string(n) : "k";
}

// The child's whole life: write, report each write once it has returned, until
// killed. It leaves only through _exit, never back into the test framework.
[[noreturn]] void write_until_killed(const std::filesystem::path& file, Keys keys, int report_fd) {
  auto state = StorageState::open(file);
  if (!state) ::_exit(2);
  auto db = (*state)->connection().lock();
  // Bounded, so a parent that failed to kill it does not leave it running.
  for (std::uint64_t n = 1; n <= 1'000'000; ++n) {
    if (!set_pref(*db, key_of(keys, n), std::to_string(n))) ::_exit(3);
    if (::write(report_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(4);
  }
  ::_exit(0);
}

// Reads whole reports until `deadline` (without one, until the pipe closes).
// False once the pipe has closed.
bool read_reports(int fd, std::vector<std::uint64_t>& reports,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::uint64_t n = 0;
  std::size_t have = 0;  // a report is at most split by a kill, never interleaved
  while (true) {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) continue;
    const ssize_t got = ::read(fd, reinterpret_cast<char*>(&n) + have, sizeof n - have);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
    if (have == sizeof n) {
      reports.push_back(n);
      have = 0;
    }
  }
}

class Durability : public ::testing::TestWithParam<Keys> {};

TEST_P(Durability, EveryReturnedWriteSurvivesAKill) {
  test::TempDir dir;
  const auto file = dir / "lumivane.db";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    write_until_killed(file, GetParam(), fds[1]);
  }
  ::close(fds[1]);

  // The clock starts at the first report, so a slow start-up cannot make the
  // kill land before any write.
  std::vector<std::uint64_t> reports;
  bool open = true;
  while (open && reports.empty()) {
    open = read_reports(fds[0], reports,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  }
  read_reports(fds[0], reports, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  read_reports(fds[0], reports, std::nullopt);  // what was in the pipe at the kill
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the writer ended by itself, status " << status;
  ASSERT_FALSE(reports.empty());

  auto state = StorageState::open(file);
  ASSERT_TRUE(state) << state.error();
  auto db = (*state)->connection().lock();
  EXPECT_EQ(db->execAndGet("PRAGMA integrity_check").getString(), "ok");

  const std::uint64_t last = reports.back();
  RecordProperty("reported_writes", std::to_string(last));
  EXPECT_EQ(last, reports.size());  // reports arrive in order, none lost
  if (GetParam() == Keys::OnePerWrite) {
    // Every reported write, and at most the one in flight at the kill.
    const auto rows = db->execAndGet("SELECT count(*) FROM user_prefs").getInt64();
    EXPECT_TRUE(rows == static_cast<std::int64_t>(last) ||
                rows == static_cast<std::int64_t>(last) + 1)
        << rows << " rows after " << last << " reported writes";
    std::uint64_t missing = 0;
    for (std::uint64_t n = 1; n <= last; ++n) {
      SQLite::Statement query(*db, "SELECT value FROM user_prefs WHERE key = ?1");
      query.bind(1, key_of(Keys::OnePerWrite, n));
      if (!query.executeStep() || query.getColumn(0).getString() != std::to_string(n)) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "of " << last << " reported writes";
  } else {
    const auto value =
        std::stoull(db->execAndGet("SELECT value FROM user_prefs WHERE key = 'k'").getString());
    EXPECT_TRUE(value == last || value == last + 1)
        << value << " after " << last << " reported writes";
  }
}

std::string writer_name(const ::testing::TestParamInfo<Keys>& writer) {
  return writer.param == Keys::OnePerWrite ? "OneKeyPerWrite" : "OneKeyRewritten";
}

INSTANTIATE_TEST_SUITE_P(Writers, Durability,
                         ::testing::Values(Keys::OnePerWrite, Keys::OneRewritten), writer_name);

}  // namespace
}  // namespace lumivane::storage
