// The probe's pieces that need no X server: error texts, the executable's
// stem, the own-window comparison and reading a process-name file.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "context/platform.h"
#include "fixtures/temp_dir.h"

namespace lumivane::context::probe {
namespace {

// Connection error codes 1 to 7 each give a different, non-empty text. An unlisted code such as 42
// keeps its number in the text.
TEST(ProbeErrorText, EveryConnectionErrorHasItsOwnText) {
  std::set<std::string> texts;
  for (int code = 1; code <= 7; ++code) {  // XCB_CONN_ERROR … XCB_CONN_CLOSED_FDPASSING_FAILED
    const std::string text = connection_error_text(code);
    EXPECT_FALSE(text.empty()) << code;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), 7u);
  EXPECT_NE(connection_error_text(5).find("display"), std::string::npos);  // parse error
  EXPECT_NE(connection_error_text(6).find("screen"), std::string::npos);   // invalid screen
  EXPECT_NE(connection_error_text(42).find("42"), std::string::npos);
}

// Listed X error codes get a name in parentheses after the number; other codes, such as 0, 18 and
// 200, get the number alone.
TEST(ProbeErrorText, XErrorsAreNamedByCode) {
  const std::pair<std::uint8_t, std::string> cases[] = {
      {1, "X error 1 (BadRequest)"},
      {2, "X error 2 (BadValue)"},
      {3, "X error 3 (BadWindow)"},
      {5, "X error 5 (BadAtom)"},
      {8, "X error 8 (BadMatch)"},
      {11, "X error 11 (BadAlloc)"},
      {16, "X error 16 (BadLength)"},
      {17, "X error 17 (BadImplementation)"},
      {0, "X error 0"},
      {18, "X error 18"},
      {200, "X error 200"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(x_error_text(code), text);
}

// Keeps the part after the last '/', then drops the last '.' and what follows. A leading dot
// stays, so ".config.bak" gives ".config", "name." gives "name" and a trailing '/' gives "".
TEST(ProbePathStem, DropsOnlyTheLastExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/lumivane", "lumivane"},
      {"a.b.c", "a.b"},
      {"/opt/Tool.AppImage", "Tool"},
      {"/x/archive.tar.gz", "archive.tar"},
      {".bashrc", ".bashrc"},
      {"/home/u/.bashrc", ".bashrc"},
      {"/home/u/.config.bak", ".config"},
      {"name.", "name"},
      {"/usr/bin/", ""},
      {"", ""},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(path_stem(path), stem) << path;
}

TEST(ProbePathStem, OwnProgramIsThisTestBinaryLowerCased) {
  // The stem of the running test executable, lower-cased.
  EXPECT_EQ(own_program_stem(), "platform_unit_tests");
}

// Either text must equal the stem as a whole after full Unicode case mapping; containing it is not
// enough. An empty stem matches only an empty text.
TEST(ProbeOwnWindow, EitherTextMatchesInAnyLetterCase) {
  struct Case {
    std::string app, title, own;
    bool own_window;
  };
  const Case cases[] = {
      {"Lumivane", "Notes", "lumivane", true},
      {"firefox", "LUMIVANE", "lumivane", true},
      {"ÉDITEUR", "x", "éditeur", true},  // full Unicode mapping, not ASCII only
      {"lumivane-helper", "lumivane.txt", "lumivane", false},
      {"Unknown", "Unknown", "lumivane", false},
      // With no stem to compare against, an empty text counts as ours.
      {"Unknown", "", "", true},
      {"", "Notes", "", true},
      {"Unknown", "Notes", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_window(c.app, c.title, c.own), c.own_window) << c.app << " / " << c.title;
}

TEST(ProbeProcessName, ReadsWholeFileTrimmedOfUnicodeSpace) {
  const test::TempDir dir;
  // The file is trimmed of Unicode spaces and the line break. An empty file or a lone line break
  // gives "", and invalid UTF-8 gives std::nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"editor\n", "editor"},
      {"two words\n", "two words"},
      {"\xE2\x80\x83padded\xC2\xA0\n", "padded"},  // EM SPACE, NO-BREAK SPACE
      {"\n", ""},
      {"", ""},
      {"caf\xC3\n", std::nullopt},  // cut inside a character
      {"\xFF\n", std::nullopt},
  };
  for (const auto& [contents, expected] : cases) {
    const auto file = dir / "comm";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before it is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    EXPECT_EQ(read_process_name(file), expected) << contents;
  }
  EXPECT_EQ(read_process_name(dir / "missing"), std::nullopt);
  // A missing file and a directory both give std::nullopt.
  EXPECT_EQ(read_process_name(dir.path()), std::nullopt);  // a directory cannot be read
}

}  // namespace
}  // namespace lumivane::context::probe
