// Owner-only directories: the helper on real directories, and a running
// shell under Xvfb leaving the data directory and the web view's data and
// cache directories at 0700, both when it creates them and when an older run
// left them open to others.
#include "shell/private_directories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "shell/app_context.h"
#include "shell/shell.h"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The permission bits of a path, as an octal number (0700, 0755, ...).
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

TEST(OwnerOnlyDirectory, CreatesOrRestrictsToOwnerOnly) {
  const test::TempDir root;
  const struct {
    const char* name;
    std::optional<unsigned> existing_mode;  // none: the directory is missing
  } cases[] = {
      {"missing", std::nullopt},    {"missing-parent/child", std::nullopt},
      {"group-and-others", 0755},   {"everyone-writes", 0777},
      {"sticky-and-setgid", 02770}, {"already-owner-only", 0700},
      {"owner-cannot-write", 0500},
  };
  for (const auto& c : cases) {
    const fs::path dir = root / c.name;
    if (c.existing_mode) {
      fs::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), *c.existing_mode), 0);
    }
    const auto made = make_owner_only_directory(dir);
    EXPECT_TRUE(made) << c.name << ": " << (made ? "" : made.error());
    EXPECT_TRUE(fs::is_directory(dir)) << c.name;
    EXPECT_EQ(mode_of(dir), 0700u) << c.name;
  }
}

TEST(OwnerOnlyDirectory, KeepsTheContentsOfAnExistingDirectory) {
  const test::TempDir root;
  const fs::path dir = root / "data";
  fs::create_directories(dir);
  std::ofstream(dir / "lumivane.db") << "rows";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(make_owner_only_directory(dir));
  std::ifstream in(dir / "lumivane.db");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "rows");
}

TEST(OwnerOnlyDirectory, APlainFileInItsPlaceIsAnError) {
  const test::TempDir root;
  const fs::path file = root / "data";
  std::ofstream(file) << "not a directory";
  const auto made = make_owner_only_directory(file);
  ASSERT_FALSE(made);
  EXPECT_THAT(made.error(), HasSubstr(file.string()));
  EXPECT_TRUE(fs::is_regular_file(file));
}

// One start of the shell with no modules: records the modes at set-up (after
// window "main" exists) and exits.
std::map<std::string, unsigned> modes_at_setup(const fs::path& data_dir) {
  std::map<std::string, unsigned> modes;
  ShellBuilder builder;
  builder.setup([&](Shell& shell) {
    for (const fs::path& dir : {data_dir, data_dir / "webview", data_dir / "webview-cache"})
      modes[dir.filename().string()] = mode_of(dir);
    shell.exit(0);
  });
  const auto code = builder.run(build_app_context(embedded_asset_table()));
  EXPECT_TRUE(code.has_value()) << (code ? "" : code.error());
  return modes;
}

TEST(OwnerOnlyDirectory, ShellStartKeepsTheDataAndWebViewDirectoriesOwnerOnly) {
  const test::XvfbServer display;
  const test::TempDir home;
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_CONFIG_HOME", (home / "config").string()},
           {"XDG_CACHE_HOME", (home / "cache").string()},
           {"NO_AT_BRIDGE", "1"}})
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  const fs::path data_dir = home / "data" / build_app_context({}).config.identifier;
  const std::map<std::string, unsigned> owner_only = {
      {data_dir.filename().string(), 0700u}, {"webview", 0700u}, {"webview-cache", 0700u}};

  // First start: nothing exists yet.
  EXPECT_EQ(modes_at_setup(data_dir), owner_only);

  // An older run (or a wide umask) left them readable by everyone.
  for (const fs::path& dir : {data_dir, data_dir / "webview", data_dir / "webview-cache"})
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_EQ(modes_at_setup(data_dir), owner_only);
  EXPECT_EQ(mode_of(data_dir / "webview"), 0700u);
}

}  // namespace
}  // namespace lumivane::shell
