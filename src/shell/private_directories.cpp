/*
 * Creates or repairs a directory so its permission bits are exactly 0700. Each failed step is
 * reported as text naming the action, the path and the system's error message.
 * make_owner_only_directory does the work; keep_owner_only turns its failure into a log warning.
 */
#include "shell/private_directories.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "support/log.h"

namespace lumivane::shell {
namespace {

constexpr std::string_view kTarget = "lumivane_shell";
constexpr mode_t kOwnerOnlyMode = S_IRWXU;

// Produces text such as "create /home/u/x: Permission denied" from the errno's system message.
std::string failure(std::string_view what, const std::filesystem::path& dir, int err) {
  return fmt::format("{} {}: {}", what, dir.string(), std::system_category().message(err));
}

}  // namespace

std::expected<void, std::string> make_owner_only_directory(const std::filesystem::path& dir) {
  if (dir.has_parent_path()) {
    std::error_code parents;
    // The error_code overload reports a failure instead of throwing; parents that already exist
    // are no error.
    std::filesystem::create_directories(dir.parent_path(), parents);
    if (parents)
      return std::unexpected(
          fmt::format("create {}: {}", dir.parent_path().string(), parents.message()));
  }
  // The umask can only take bits away from 0700; the mode is checked below
  // all the same, as for a directory that was already there.
  if (::mkdir(dir.c_str(), kOwnerOnlyMode) != 0 && errno != EEXIST)
    return std::unexpected(failure("create", dir, errno));

  struct stat status {};
  if (::stat(dir.c_str(), &status) != 0) return std::unexpected(failure("inspect", dir, errno));
  if (!S_ISDIR(status.st_mode)) return std::unexpected(failure("use", dir, ENOTDIR));
  // All twelve mode bits count, so a directory at 02700 or 0750 is also changed to 0700.
  if ((status.st_mode & 07777) == kOwnerOnlyMode) return {};
  if (::chmod(dir.c_str(), kOwnerOnlyMode) != 0)
    return std::unexpected(failure("restrict", dir, errno));
  return {};
}

void keep_owner_only(const std::filesystem::path& dir) {
  if (auto made = make_owner_only_directory(dir); !made)
    log::warn(kTarget, fmt::format("directory not owner-only: {}", made.error()));
}

}  // namespace lumivane::shell
