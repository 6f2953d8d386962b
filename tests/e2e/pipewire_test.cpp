// The whole program against a private PipeWire (pipewire, wireplumber and
// pipewire-pulse), through each of the two ALSA paths a PipeWire desktop
// offers: PipeWire's own ALSA plugin (Debian's pipewire-alsa) and ALSA's
// pulse plugin talking to pipewire-pulse. The editor's window in front makes
// it a Coding tone; it is read back from PipeWire's null sink, and the
// program's own mappings show which plugin played it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "e2e/pipewire_server.h"
#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/recorded_tone.h"
#include "e2e/started_program_test.h"
#include "e2e/waiting.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using AlsaPath = PipeWireServer::AlsaPath;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kToneLimit = 60s;
// The editor in front: Coding's Beta at 15 Hz on the default 200 Hz carrier.
constexpr ExpectedTone kCodingTone{.context = "Coding", .beat = 15.0, .carrier = 200.0};

struct PathCase {
  const char* name;
  AlsaPath path;
  // The ALSA plugin the program has loaded for it, and the one it must not.
  std::string_view plugin;
  std::string_view other_plugin;
};

// Test output names the path rather than dumping the case's bytes.
void PrintTo(const PathCase& path, std::ostream* out) { *out << path.name; }

const PathCase kPaths[] = {
    {"PipeWirePlugin", AlsaPath::PipeWirePlugin, "libasound_module_pcm_pipewire.so",
     "libasound_module_pcm_pulse.so"},
    {"PulsePlugin", AlsaPath::PulsePlugin, "libasound_module_pcm_pulse.so",
     "libasound_module_pcm_pipewire.so"},
};

// Whether the process maps a file of that name.
bool maps_file(pid_t pid, std::string_view name) {
  const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("/" + std::string(name) + "\n") != std::string::npos;
}

class PipeWireTest : public StartedProgramTest, public ::testing::WithParamInterface<PathCase> {
 protected:
  // PipeWire's plugin is fetched for its own path only; the pulse path
  // needs nothing beyond the installed packages.
  void SetUp() override {
    if (GetParam().path != AlsaPath::PipeWirePlugin) return;
    auto plugins = pipewire_alsa_plugins();
    if (!plugins) GTEST_SKIP() << plugins.error();
    plugins_ = std::move(*plugins);
  }

  void TearDown() override {
    if (HasFailure() && server_) std::cerr << server_->logs();
    StartedProgramTest::TearDown();
    server_ = nullptr;  // it went with the desktop
  }

  // Starts PipeWire, then the program with the main view's poll running and
  // the editor in front, its ALSA "default" the path under test.
  void start_program() {
    start({.binary = LUMIVANE_PROGRAM_PATH,
           .seed = kGateAndTourPassed,
           .front = FrontSpec{"code", std::string(kEditorTitle)},
           .alsa = [] { return AlsaFixture::with_system_config(); },
           .before_start =
               [this](PrivateDesktop& desktop) {
                 server_ = &desktop.add_service(std::make_unique<PipeWireServer>(
                     desktop.work() / "pipewire", desktop.alsa().home(), plugins_));
                 server_->start();
                 server_->use_alsa_path(GetParam().path);
               }});
  }

  PipeWireServer& server() { return *server_; }

 private:
  std::optional<std::filesystem::path> plugins_;
  PipeWireServer* server_ = nullptr;  // owned by the program's desktop
};

TEST_P(PipeWireTest, PlaysTheCodingToneIntoTheNullSink) {
  start_program();
  const auto onset = server().recording().wait_for_tone(0, kToneLimit);
  ASSERT_TRUE(onset.has_value()) << "no tone reaches PipeWire's null sink\n" << status().dump();
  ASSERT_NO_FATAL_FAILURE(
      expect_tone_after(server().recording(), *onset, kCodingTone, [this] { return status(); }));

  const pid_t program_pid = program().program_pid();
  ASSERT_GT(program_pid, 0);
  EXPECT_TRUE(maps_file(program_pid, GetParam().plugin))
      << "not played through " << GetParam().plugin;
  EXPECT_FALSE(maps_file(program_pid, GetParam().other_plugin));
}

INSTANTIATE_TEST_SUITE_P(AlsaPaths, PipeWireTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace lumivane::test
