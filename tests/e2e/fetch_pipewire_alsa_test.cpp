// What fetch_pipewire_alsa.sh takes: pipewire-alsa of the installed
// libpipewire's own version only, unpacked or reused from DEST, or nothing
// and the reason. A stand-in apt-get first on PATH serves packages built here
// with dpkg-deb from an archive of its own; that archive's current version
// is never the installed one.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/program_fixture.h"
#include "e2e/waiting.h"
#include "fixtures/temp_dir.h"

#ifndef LUMIVANE_FETCH_PIPEWIRE_ALSA
#error "LUMIVANE_FETCH_PIPEWIRE_ALSA must name the script under test"
#endif

namespace lumivane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Limits that only guard against hangs on a loaded machine.
constexpr auto kRunLimit = 60s;
// The stand-in archive's current pipewire-alsa.
constexpr std::string_view kCurrent = "9.9.9-1";
constexpr std::string_view kPlugin = "libasound_module_pcm_pipewire.so";

// The stand-in plugin's bytes in pipewire-alsa of `version`.
std::string plugin_of(std::string_view version) {
  return "plugin of pipewire-alsa " + std::string(version) + "\n";
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Runs `argv` to its end, its output appended to `log`; its wait status, or
// none when it outlived the limit.
std::optional<int> run(const std::vector<std::string>& argv, const fs::path& log) {
  ChildProcess process(argv, log);
  return process.wait_for_exit(kRunLimit);
}

bool succeeded(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The last line of `text`, without its newline.
std::string last_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// What DEST holds under the installed version before the script runs.
enum class Cached {
  Nothing,
  Wanted,              // an unpack of the installed version, control data and all
  OtherVersion,        // the archive's current one filed under the installed version
  WithoutControlData,  // the same, only its files (dpkg-deb -x)
};

struct ChoiceCase {
  const char* name;
  Cached cached;
  bool archive_has_wanted;  // the archive still offers the installed version
  bool found;               // the script answers a plugin directory
  bool downloads;           // it asks apt-get
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const ChoiceCase& choice, std::ostream* out) { *out << choice.name; }

const ChoiceCase kChoices[] = {
    {"NothingCachedAndTheArchiveHasIt", Cached::Nothing, true, true, true},
    {"NothingCachedAndTheArchiveLacksIt", Cached::Nothing, false, false, true},
    {"TheWantedVersionCached", Cached::Wanted, false, true, false},
    {"AnotherVersionCachedAndTheArchiveHasIt", Cached::OtherVersion, true, true, true},
    {"AnotherVersionCachedAndTheArchiveLacksIt", Cached::OtherVersion, false, false, true},
    {"FilesWithoutControlDataCachedAndTheArchiveHasIt", Cached::WithoutControlData, true, true,
     true},
    {"FilesWithoutControlDataCachedAndTheArchiveLacksIt", Cached::WithoutControlData, false, false,
     true},
};

class FetchPipeWireAlsaTest : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(succeeded(
        run({"dpkg-query", "-W", "-f=${Version}", "libpipewire-0.3-0"}, work_ / "wanted.txt")))
        << "libpipewire-0.3-0 is not installed (scripts/bootstrap installs pipewire)";
    wanted_ = read_file(work_ / "wanted.txt");
    ASSERT_FALSE(wanted_.empty());
    ASSERT_NE(wanted_, kCurrent);
  }

  // pipewire-alsa of `version` as a package file in the archive: the plugin,
  // its bytes naming the version, and the control data.
  fs::path build_package(std::string_view version) {
    const fs::path tree = work_ / "trees" / version;
    write_text(tree / "usr/lib/x86_64-linux-gnu/alsa-lib" / kPlugin, plugin_of(version));
    write_text(tree / "DEBIAN/control",
               "Package: pipewire-alsa\nVersion: " + std::string(version) +
                   "\nArchitecture: amd64\nMaintainer: Test <test@localhost>\n"
                   "Description: stand-in\n");
    const fs::path deb = archive() / ("pipewire-alsa_" + std::string(version) + ".deb");
    fs::create_directories(archive());
    EXPECT_TRUE(succeeded(
        run({"dpkg-deb", "--root-owner-group", "-Znone", "-b", tree.string(), deb.string()},
            work_ / "dpkg-deb.log")))
        << read_file(work_ / "dpkg-deb.log");
    return deb;
  }

  // apt-get download -q pipewire-alsa[=VERSION]: the package from the
  // archive into the current directory, each call written to calls.txt.
  void install_stand_in_apt_get() {
    write_text(bin() / "apt-get",
               fmt::format(R"(#!/bin/sh
echo "$*" >>'{calls}'
version={current}
for arg; do case $arg in pipewire-alsa=*) version=${{arg#*=}} ;; esac; done
deb='{archive}'/pipewire-alsa_$version.deb
[ -f "$deb" ] && exec cp "$deb" ./pipewire-alsa_"$version"_amd64.deb
echo "E: Version '$version' for 'pipewire-alsa' was not found" >&2
exit 100
)",
                           fmt::arg("calls", calls().string()), fmt::arg("current", kCurrent),
                           fmt::arg("archive", archive().string())));
    fs::permissions(bin() / "apt-get", fs::perms::owner_all);
  }

  // Runs the script on DEST with the stand-in first on PATH.
  std::optional<int> fetch() {
    const char* path = std::getenv("PATH");
    return run({"env", "PATH=" + bin().string() + ":" + (path ? path : ""),
                LUMIVANE_FETCH_PIPEWIRE_ALSA, dest().string()},
               output());
  }

  const TempDir& work() const { return work_; }
  fs::path dest() const { return work_ / "dest"; }
  fs::path unpack() const { return dest() / wanted_; }
  fs::path output() const { return work_ / "fetch.log"; }
  fs::path archive() const { return work_ / "archive"; }
  fs::path bin() const { return work_ / "bin"; }
  fs::path calls() const { return work_ / "calls.txt"; }
  const std::string& wanted() const { return wanted_; }

 private:
  TempDir work_;
  std::string wanted_;
};

TEST_P(FetchPipeWireAlsaTest, TakesOnlyTheInstalledLibrarysVersion) {
  const ChoiceCase& choice = GetParam();
  const fs::path current = build_package(kCurrent);
  const fs::path wanted = build_package(this->wanted());
  const std::map<Cached, std::vector<std::string>> unpacks{
      {Cached::Wanted, {"dpkg-deb", "-R", wanted.string(), unpack().string()}},
      {Cached::OtherVersion, {"dpkg-deb", "-R", current.string(), unpack().string()}},
      {Cached::WithoutControlData, {"dpkg-deb", "-x", current.string(), unpack().string()}},
  };
  fs::create_directories(dest());
  if (const auto found = unpacks.find(choice.cached); found != unpacks.end()) {
    ASSERT_TRUE(succeeded(run(found->second, work() / "unpack.log")))
        << read_file(work() / "unpack.log");
  }
  if (!choice.archive_has_wanted) fs::remove(wanted);
  install_stand_in_apt_get();

  const auto status = fetch();
  const std::string output = read_file(this->output());
  ASSERT_TRUE(status.has_value()) << "the script did not end\n" << output;
  EXPECT_EQ(fs::exists(calls()), choice.downloads) << output;

  if (choice.found) {
    ASSERT_TRUE(succeeded(status)) << output;
    const fs::path dir = last_line(output);
    EXPECT_TRUE(dir.string().starts_with(unpack().string() + "/")) << output;
    EXPECT_EQ(read_file(dir / kPlugin), plugin_of(this->wanted())) << output;
  } else {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << output;
    EXPECT_NE(output.find("fetch_pipewire_alsa: pipewire-alsa " + this->wanted() +
                          " (the installed libpipewire's version) cannot be downloaded:"),
              std::string::npos)
        << output;
  }
  // Only an unpack of the wanted version stays; nothing half-done.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dest())) left.push_back(entry.path().filename());
  EXPECT_EQ(left,
            choice.found ? std::vector<std::string>{this->wanted()} : std::vector<std::string>{})
      << output;
}

INSTANTIATE_TEST_SUITE_P(Choices, FetchPipeWireAlsaTest, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace lumivane::test
