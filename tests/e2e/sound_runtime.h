#pragma once
// What a private sound server for one test and its clients share: a runtime
// directory of the test's own, and the few helpers both servers' fixtures
// use to lay out and wait for their files.
//
// While a SoundRuntime lives, XDG_RUNTIME_DIR names its directory (never the
// machine's /run/user), and the variables that would send a client
// elsewhere (PULSE_SERVER, PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR) are unset,
// so pulse and PipeWire clients alike find the server through the directory.
// The pulse client configuration in the given HOME turns autospawn off, so
// nothing but the fixture starts a server.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/xvfb_fixture.h"

namespace lumivane::test {

class SoundRuntime {
 public:
  // Creates `dir` (owner only) and `client_home`/.config/pulse/client.conf.
  SoundRuntime(std::filesystem::path dir, const std::filesystem::path& client_home);
  SoundRuntime(const SoundRuntime&) = delete;
  SoundRuntime& operator=(const SoundRuntime&) = delete;

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Whether a Unix socket at `socket_path` takes a connection now.
[[nodiscard]] bool takes_connections(const std::filesystem::path& socket_path);

// Writes `text` as the whole of `path`; throws when it cannot.
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace lumivane::test
