#include "context/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "context/app_table.h"
#include "fixtures/manual_clock.h"
#include "fixtures/test_locale.h"
#include "support/text.h"

namespace lumivane::context {
namespace {

using enum ContextType;
using AppMap = Locked<std::unordered_map<std::string, ContextType>>;

// 2026-03-01T00:00:00Z.
constexpr std::int64_t kMidnightMs = 1'772'323'200'000;

constexpr std::int64_t at(int hour, int minute) {
  return kMidnightMs + (std::int64_t{hour} * 60 + minute) * 60'000;
}

struct Case {
  const char* app;
  const char* title;
  ContextType expected;
};

// Runs each test in a known time zone and puts the old one back afterwards.
class ClassifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) old_tz_ = old;
    use_tz("UTC0");
  }
  void TearDown() override {
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void use_tz(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

  ContextType run(std::string_view app, std::string_view title) {
    return classify(app_map_, app, title, clock_);
  }
  void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "app \"" << c.app << "\", title \"" << c.title << '"');
      EXPECT_EQ(run(c.app, c.title), c.expected);
    }
  }

  AppMap app_map_{build_app_map()};
  test::ManualClock clock_{at(12, 0)};

 private:
  std::optional<std::string> old_tz_;
};

TEST_F(ClassifyTest, ExactNameIsCaseSensitiveAndComesFirst) {
  expect_all({
      {"cursor", "", Coding},
      {"Cursor", "", Coding},
      {"Cursor", "Zoom: Weekly Meeting", Coding},  // beats the title patterns
      {"Spotify", "Minecraft", Music},             // and name containment
      // No exact entry "code": a title no pattern matches leaves it to
      // containment, which finds "Code".
      {"code", "main.cpp - project", Coding},
      {"spotify", "Zoom: Weekly Meeting", Meeting},  // not exact, so the pattern decides
  });
}

TEST_F(ClassifyTest, ExactNameReadsTheGivenMap) {
  AppMap custom{std::unordered_map<std::string, ContextType>{{"my-editor", Creative}}};
  EXPECT_EQ(classify(custom, "my-editor", "Unknown", clock_), Creative);
}

TEST_F(ClassifyTest, TitlePatternsInOrderAndCaseInsensitive) {
  expect_all({
      {"Unknown", "Zoom: Weekly Meeting", Meeting},
      {"Unknown", "TEAMS: daily call", Meeting},
      {"Unknown", "spotify: liked songs", Music},
      {"Unknown", "SPOTIFY: Liked Songs", Music},
      {"Unknown", "vlc: film.mkv", Music},
      {"Unknown", "firefox: lofi beats", Music},
      {"Unknown", "chrome: Some Video - YouTube", PassiveWatch},
      {"Unknown", "Edge: Netflix", PassiveWatch},
      {"Unknown", "ghostty: ~/src", Coding},
      {"Unknown", "firefox: octocat/hello · GitHub", Coding},
      {"Unknown", "Emacs: init.el", Coding},
      {"Unknown", "obsidian: vault", Writing},
      {"Unknown", "chrome: Report - Google Docs", Writing},
      {"Unknown", "firefox: docs.google.com/document/d/1", Writing},
      {"Unknown", "Blender: scene.blend", Creative},
      {"Unknown", "chrome: Canva - Poster", Creative},
      {"Unknown", "firefox: Inbox - mail.google.com", Communication},
      {"Unknown", "Discord: #general", Communication},
      {"Unknown", "Battle.net: ", Gaming},
      {"Unknown", "steam: Library", Gaming},
      {"Unknown", "Headspace: Breathe", Relaxation},
      {"Unknown", "Kindle: Dune", Writing},
      // RE2 folds case over Unicode: KELVIN SIGN folds to k. Containment
      // would not find anything here, so only the pattern gives Writing.
      {"Unknown", "\u212Aindle: Dune", Writing},
      // An earlier pattern beats a later one: 4 (Music) before 5, 1 before 15.
      {"Unknown", "chrome: Some Video - YouTube Music", Music},
      {"Unknown", "Slack: Zoom: team Meeting", Meeting},
  });
}

TEST_F(ClassifyTest, TitlesThatLookCloseButDoNotMatchFallThrough) {
  expect_all({
      // No browser name followed by ": ", so not pattern 5.
      {"Unknown", "Some Video - YouTube — Mozilla Firefox", Ambient},
      // The dots of the host-name fragment and the launcher are literal.
      {"Unknown", "firefox: docsXgoogle", Ambient},
      {"Unknown", "Battle-net: ", Ambient},
      // The colon must be followed by a space.
      {"Unknown", "Kindle:Dune", Ambient},
  });
}

TEST_F(ClassifyTest, NameContainedInAppNameOrTitle) {
  expect_all({
      {"gimp-2.10", "untitled", Creative},
      {"org.signal.DESKTOP", "", Communication},
      {"Unknown", "Figma design review", Creative},
      {"Unknown", "THUNDERBIRD inbox", Communication},
      {"Unknown", "Ελληνικά στο Obsidian", Writing},
  });
}

// Several titles hold names of two classes; the table's earlier list wins,
// whatever order the map keeps its entries in.
TEST_F(ClassifyTest, ContainmentWinnerFollowsTableOrderEveryTime) {
  const std::vector<Case> cases = {
      {"Unknown", "Minecraft", Writing},                  // "Craft" (2) before "Minecraft" (7)
      {"Unknown", "World of Warcraft", Writing},          // "Craft" before "World of Warcraft"
      {"Unknown", "notes about slack", Writing},          // "Notes" (2) before "Slack" (4)
      {"Unknown", "discord and Spotify", Communication},  // "Discord" (4) before "Spotify" (8)
  };

  // Maps filled forwards, backwards and with very different bucket counts
  // visit their entries in different orders.
  const auto table = app_name_table();
  std::vector<AppEntry> reversed(table.rbegin(), table.rend());
  for (int round = 0; round < 20; ++round) {
    std::unordered_map<std::string, ContextType> map;
    map.reserve(static_cast<std::size_t>(round) * 97 + 1);
    for (const AppEntry& entry : (round % 2 == 0 ? std::span<const AppEntry>(reversed) : table)) {
      map.emplace(entry.name, entry.type);
    }
    AppMap fresh{std::move(map)};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", title \"" << c.title << '"');
      EXPECT_EQ(classify(fresh, c.app, c.title, clock_), c.expected);
    }
  }
}

TEST_F(ClassifyTest, TimeOfDayBoundaries) {
  struct HourCase {
    int hour;
    int minute;
    ContextType expected;
  };
  const std::vector<HourCase> cases = {
      {0, 0, SleepPrep}, {5, 59, SleepPrep}, {6, 0, Ambient},     {12, 0, Ambient},
      {21, 59, Ambient}, {22, 0, SleepPrep}, {23, 59, SleepPrep},
  };
  for (const HourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hour << ':' << c.minute);
    clock_.set_unix_ms(at(c.hour, c.minute));
    EXPECT_EQ(run(kUnknownAppName, kUnknownAppName), c.expected);
  }
}

TEST_F(ClassifyTest, TimeOfDayUsesTheLocalZone) {
  use_tz("JST-9");                // UTC+9
  clock_.set_unix_ms(at(13, 0));  // 22:00 local
  EXPECT_EQ(run("Unknown", "Unknown"), SleepPrep);
  clock_.set_unix_ms(at(21, 0));  // 06:00 local, the next day
  EXPECT_EQ(run("Unknown", "Unknown"), Ambient);
}

TEST_F(ClassifyTest, NightExceptionWords) {
  clock_.set_unix_ms(at(23, 0));
  expect_all({
      {"Unknown", "Unknown", SleepPrep},
      // Sought in the title.
      {"Unknown", "octocat/hello-world on github", Ambient},
      {"Unknown", "Review the Pull Request", Ambient},
      {"Unknown", "PULL REQUEST #12", Ambient},
      // Sought in the application name.
      {"gamemoded", "Unknown", Ambient},
      // "terminal", "code" and "steam" are also table names, so containment
      // already gives them a class before the hour is looked at.
      {"xfce4-terminal", "Unknown", Coding},
      {"codeium", "Unknown", Coding},
      {"steamwebhelper", "Unknown", Gaming},
      // Each word counts only where it is sought.
      {"github-desktop", "Unknown", SleepPrep},
      {"Unknown", "game night", SleepPrep},
  });
}

TEST_F(ClassifyTest, InvalidUtf8NeitherCrashesNorHidesAMatch) {
  expect_all({
      {"\xff\xfe", "\xc3\x28Zoom: Weekly Meeting", Meeting},
      {"Unknown", "\xffMinecraft\xc0", Writing},
      {"\xed\xa0\x80", "\xf4\x90\x80\x80", Ambient},
  });
}

TEST_F(ClassifyTest, NeverGivesIdle) {
  const std::vector<std::string> texts = {
      "", "Unknown", "Code", "Idle", "idle", "Zoom: Meeting", "Minecraft", "\xff", "Kindle: x",
  };
  for (int hour = 0; hour < 24; ++hour) {
    clock_.set_unix_ms(at(hour, 30));
    for (const std::string& app : texts) {
      for (const std::string& title : texts) {
        EXPECT_NE(run(app, title), Idle) << hour << " \"" << app << "\" \"" << title << '"';
      }
    }
  }
}

// ---- the same matches in every locale ----

class ClassifyInLocale : public ClassifyTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ClassifyTest::SetUp();
    auto locale = test::ScopedLocale::use(GetParam());
    if (!locale) GTEST_SKIP() << locale.error();
    locale_.emplace(std::move(*locale));
  }
  void TearDown() override {
    locale_.reset();
    ClassifyTest::TearDown();
  }

 private:
  std::optional<test::ScopedLocale> locale_;
};

// An application's process is named after it in lower case ("GIMP" runs as
// "gimp"), and the table's first name contained in that process name decides
// ("minecraft" holds Writing's "Craft"). Under a Turkish locale a lower case
// that follows the language's own rules turns "I" into a dotless "ı", so
// "GIMP", "Inkscape" or "IntelliJ IDEA" would no longer be found in "gimp",
// "inkscape" or "intellij idea".
TEST_P(ClassifyInLocale, EveryTableNameIsFoundInItsProcessName) {
  const auto table = app_name_table();
  for (const AppEntry& entry : table) {
    const std::string process = ascii_lower(entry.name);
    const auto first = std::ranges::find_if(table, [&](const AppEntry& earlier) {
      return process.find(ascii_lower(earlier.name)) != std::string::npos;
    });
    SCOPED_TRACE(testing::Message() << "process \"" << process << '"');
    EXPECT_EQ(context_type_name(run(process, "")), context_type_name(first->type));
  }
}

TEST_P(ClassifyInLocale, ImageEditorDialogIsCreative) {
  EXPECT_EQ(context_type_name(run("gimp-2.10", "Export Image")), "Creative");
}

INSTANTIATE_TEST_SUITE_P(Locales, ClassifyInLocale,
                         ::testing::Values("C", "tr_TR.UTF-8", "de_DE.UTF-8"),
                         test::LocaleTestName());

}  // namespace
}  // namespace lumivane::context
