/*
 * Builds the test's own sound environment. The constructor creates an owner-only runtime directory
 * and writes the pulse client configuration. It then sets XDG_RUNTIME_DIR and unsets the variables
 * that point clients at a server, through ScopedEnv objects kept in env_ for the object's
 * lifetime. takes_connections probes a socket by connecting to it, and write_text replaces a
 * file's contents.
 */
#include "e2e/sound_runtime.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "support/unique_fd.h"

namespace lumivane::test {

SoundRuntime::SoundRuntime(std::filesystem::path dir, const std::filesystem::path& client_home)
    : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  // Replace sets exactly rwx for the owner and drops any group and other bits, even when the
  // directory already existed.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // What a user's client configuration says where the desktop starts the
  // server itself: never start one on a client's behalf.
  const auto client_dir = client_home / ".config" / "pulse";
  std::filesystem::create_directories(client_dir);
  write_text(client_dir / "client.conf", "autospawn = no\n");
  // The environment changes only after both files are written, so a throw from write_text leaves
  // the variables untouched.
  env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", dir_.string()));
  for (const char* name : {"PULSE_SERVER", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"})
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

bool takes_connections(const std::filesystem::path& socket_path) {
  const std::string path = socket_path.string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating null, so a path of that length or longer
  // counts as not listening.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  // Only a listener accepting now makes connect succeed; a socket file with no server behind it
  // yields false.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  // Checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace lumivane::test
