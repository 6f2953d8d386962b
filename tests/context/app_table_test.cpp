/*
 * Checks the built-in table of application names and the map built from it. A helper folds the
 * table into runs of consecutive entries that share a class, so one test can pin each run's class,
 * size, first and last name, plus the total. A second test checks that every name appears once and
 * that build_app_map keeps each name with its class. A third test shows that map lookup matches
 * exact text only.
 */
#include "context/app_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumivane::context {
namespace {

// One contiguous run of the table: its class, size, first and last names.
struct ListShape {
  ContextType type;
  std::size_t count;
  std::string_view first;
  std::string_view last;
};

// Walks the table once and starts a new run whenever an entry's class differs from the previous
// one, so types Coding, Coding, Writing give two runs of sizes 2 and 1. A class split across two
// places would show up as an extra run.
std::vector<ListShape> lists_of(std::span<const AppEntry> table) {
  std::vector<ListShape> lists;
  for (const AppEntry& entry : table) {
    if (lists.empty() || lists.back().type != entry.type) {
      // The count starts at 0 because the next line increments it for the run's first entry too.
      lists.push_back({entry.type, 0, entry.name, entry.name});
    }
    ++lists.back().count;
    // Overwritten on every entry, so it ends as the run's final name.
    lists.back().last = entry.name;
  }
  return lists;
}

TEST(AppTableTest, HoldsEightListsInOrderWithTheirSizesAndEnds) {
  using enum ContextType;
  // The sizes add up to 145 (33+19+19+16+11+9+24+14), which matches the total checked at the end.
  const std::vector<ListShape> expected = {
      {Coding, 33, "Code", "Fleet"},          {Writing, 19, "Notion", "OpenOffice Writer"},
      {Creative, 19, "Figma", "Aseprite"},    {Communication, 16, "Gmail", "Proton Mail"},
      {Meeting, 11, "Zoom", "Around"},        {Relaxation, 9, "Calm", "Petit Bambou"},
      {Gaming, 24, "Steam", "Baldur's Gate"}, {Music, 14, "Spotify", "AIMP"},
  };
  const std::vector<ListShape> actual = lists_of(app_name_table());
  // An ASSERT, so the loop never indexes past a shorter result.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(actual[i].type, expected[i].type);
    EXPECT_EQ(actual[i].count, expected[i].count);
    EXPECT_EQ(actual[i].first, expected[i].first);
    EXPECT_EQ(actual[i].last, expected[i].last);
  }
  EXPECT_EQ(app_name_table().size(), 145U);
}

TEST(AppTableTest, NamesAreUniqueAndTheMapHoldsEveryOne) {
  const auto table = app_name_table();
  std::set<std::string_view> seen;
  for (const AppEntry& entry : table) {
    EXPECT_TRUE(seen.insert(entry.name).second) << "twice: " << entry.name;
  }
  const auto map = build_app_map();
  // With the names already shown to be unique, an equal size means no entry was lost or merged
  // when the map was built.
  ASSERT_EQ(map.size(), table.size());
  for (const AppEntry& entry : table) {
    EXPECT_EQ(map.at(std::string(entry.name)), entry.type) << entry.name;
  }
}

TEST(AppTableTest, LookupIsExactText) {
  const auto map = build_app_map();
  // "Code" is in the table, yet "code", "CURSOR" and "Code " miss, because lookup is exact and
  // case-sensitive.
  const std::map<std::string, std::optional<ContextType>> cases = {
      {"cursor", ContextType::Coding},
      {"Cursor", ContextType::Coding},
      {"Battle.net", ContextType::Gaming},
      {"Baldur's Gate", ContextType::Gaming},
      {"Music", ContextType::Music},
      {"Notes", ContextType::Writing},
      {"code", std::nullopt},
      {"CURSOR", std::nullopt},
      {"Code ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, type] : cases) {
    const auto it = map.find(name);
    // Turns the find result into an optional so a missing key can be compared with std::nullopt.
    const std::optional<ContextType> found =
        it == map.end() ? std::nullopt : std::optional(it->second);
    EXPECT_EQ(found, type) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace lumivane::context
