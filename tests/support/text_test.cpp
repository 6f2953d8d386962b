#include "support/text.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_table.h"
#include "fixtures/test_locale.h"
#include "support/c_deleter.h"

namespace lumivane {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

const std::string kFffd = "\xEF\xBF\xBD";

// Byte strings with how they read: valid or not, and their lossy form.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;
};

const Utf8Case kUtf8Cases[] = {
    {"empty", "", true, ""},
    {"ascii", "Terminal - vim", true, "Terminal - vim"},
    {"nul is a character", "a\0b"s, true, "a\0b"s},
    {"two, three and four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", true,
     "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"truncated four-byte, then A",
     "\xF0\x9F\x98"
     "A",
     false, kFffd + "A"},
    {"overlong slash", "\xC0\xAF", false, kFffd + kFffd},
    {"overlong three-byte", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
    {"surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
    {"lone continuation",
     "a\x80"
     "b",
     false, "a" + kFffd + "b"},
    {"invalid lead bytes", "\xF5\xFF", false, kFffd + kFffd},
    {"lead cut by a new lead", "\xE2\x82\xC3\xA4", false, kFffd + "\xC3\xA4"},
    {"truncated at the end", "ok\xE2\x82", false, "ok" + kFffd},
};

TEST(Text, ValidityAndLossyDecoding) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(Text, LowerCaseUsesTheFullMapping) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"Ä", "ä"},
      {"İ", "i\xCC\x87"},  // i + COMBINING DOT ABOVE, two characters
      {"I", "i"},
      // GLib picks the final sigma whenever no letter follows, also for a
      // sigma standing alone.
      {"ΣΑΣ", "σας"},
      {"ΣΑΣ ΚΑΙ", "σας και"},
      {"Σ", "ς"},
      {"Visual Studio CODE", "visual studio code"},
      {"already lower 123 !?", "already lower 123 !?"},
      {"ẞ", "ß"},
      {"", ""},
      {"A\xFF"
       "B",
       "a" + kFffd + "b"},
      {"A\0B"s, "a\0b"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lower(c.text), c.lower) << c.text;
  }
}

// ---- the same lower case in every locale ----

constexpr std::string_view kCapitalSigma = "\xCE\xA3";

std::string utf8_of(char32_t c) {
  std::array<gchar, 6> bytes{};
  return {bytes.data(), static_cast<std::size_t>(g_unichar_to_utf8(c, bytes.data()))};
}

std::string glib_lower(const std::string& text) {
  const CPtr<gchar, g_free> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return lowered.get();
}

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::string code_points(const std::string& text) {
  std::string out;
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    std::array<char, 16> hex{};
    std::snprintf(hex.data(), hex.size(), "U+%04X ", g_utf8_get_char(p));
    out += hex.data();
  }
  return out;
}

// GLib's own lower case under the C locale, which names matched under en_US
// and C before, is the reference: every scalar value but NUL (where
// g_utf8_strdown stops) alone, before a capital sigma and after one (a sigma
// is final unless a letter follows it), and every name of the table.
TEST(Text, LowerCaseIsGlibsUnderTheCLocaleForEveryCharacter) {
  auto c_locale = test::ScopedLocale::use("C");
  ASSERT_TRUE(c_locale) << c_locale.error();
  std::vector<std::string> texts;
  for (const context::AppEntry& entry : context::app_name_table()) texts.emplace_back(entry.name);
  int mismatches = 0;
  const auto check = [&](const std::string& text) {
    const std::string ours = utf8_lower(text);
    const std::string glib = glib_lower(text);
    if (ours != glib && ++mismatches <= 10)
      ADD_FAILURE() << code_points(text) << "gives " << code_points(ours) << "where GLib gives "
                    << code_points(glib);
  };
  for (const std::string& text : texts) check(text);
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (!is_scalar_value(c)) continue;
    const std::string one = utf8_of(c);
    check(one);
    check(one + std::string(kCapitalSigma));
    check(std::string(kCapitalSigma) + one);
  }
  EXPECT_EQ(mismatches, 0);
}

// Every scalar value in the places a language's own rules look at: beside a
// capital sigma, before COMBINING DOT ABOVE (Turkish and Azeri "I" + U+0307)
// and before an accent above (Lithuanian I, J and Į keep their dot), in
// pieces of 256 values; and the table's names.
std::vector<std::string> texts_for_every_rule() {
  std::vector<std::string> texts;
  for (const context::AppEntry& entry : context::app_name_table()) texts.emplace_back(entry.name);
  for (char32_t first = 0; first <= 0x10FFFF; first += 256) {
    std::string piece;
    for (char32_t c = first; c < first + 256; ++c) {
      if (!is_scalar_value(c)) continue;
      const std::string one = utf8_of(c);
      piece += one + std::string(kCapitalSigma) + one + "\xCC\x87" + one + "\xCC\x80 ";
    }
    texts.push_back(std::move(piece));
  }
  return texts;
}

class LowerCaseInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(LowerCaseInLocale, GivesTheSameBytesAsUnderC) {
  const std::vector<std::string> texts = texts_for_every_rule();
  std::vector<std::string> under_c;
  {
    auto c_locale = test::ScopedLocale::use("C");
    ASSERT_TRUE(c_locale) << c_locale.error();
    for (const std::string& text : texts) under_c.push_back(utf8_lower(text));
  }
  auto locale = test::ScopedLocale::use(GetParam());
  if (!locale) GTEST_SKIP() << locale.error();
  int mismatches = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (utf8_lower(texts[i]) != under_c[i] && ++mismatches <= 10)
      ADD_FAILURE() << "text " << i << " (" << code_points(texts[i]).substr(0, 80)
                    << "...) lowers differently";
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, LowerCaseInLocale,
                         ::testing::Values("tr_TR.UTF-8", "de_DE.UTF-8"), test::LocaleTestName());

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  code  ", "code"},
      {"\t\n\v\f\r code \r\n", "code"},
      {"\xC2\x85\xC2\xA0"
       "a b"
       "\xE1\x9A\x80",
       "a b"},
      {"\xE2\x80\x80\xE2\x80\x8A"
       "x"
       "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       "x"},
      // Zero width space and BOM are not White_Space.
      {"\xE2\x80\x8B"
       "x"
       "\xEF\xBB\xBF",
       "\xE2\x80\x8B"
       "x"
       "\xEF\xBB\xBF"},
      {"   ", ""},
      {"", ""},
      {"\xFF \xFF", "\xFF \xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
  }
}

TEST(Text, PrefixEndsOnACharacterBoundary) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"abc", 10, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\xC3\xA4", 2, "a"},
      {"a\xC3\xA4", 3, "a\xC3\xA4"},
      {"\xF0\x9F\x98\x80z", 3, ""},
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
      // An ill-formed unit counts as one piece, like the U+FFFD it stands for.
      {"\xF0\x9F\x98"
       "A",
       2, ""},
      {"\xF0\x9F\x98"
       "A",
       3, "\xF0\x9F\x98"},
      {"\x80\x80\x80", 2, "\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix) << c.text << " / " << c.max;
  }
}

TEST(Text, LogEscapingWritesEveryControlAsAnEscapeAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"", ""},
      {"main.cpp - Code", "main.cpp - Code"},
      // A forged second line and a terminal colour command stay on this line.
      {"x\n[2026-01-01][00:00:00][lumivane_lib][INFO] fake",
       R"(x\n[2026-01-01][00:00:00][lumivane_lib][INFO] fake)"},
      {"\x1b[31mred\x1b[0m", R"(\u{1b}[31mred\u{1b}[0m)"},
      {"a\tb\rc", R"(a\tb\rc)"},
      {"\0\x01\x1f\x7f"s, R"(\0\u{1}\u{1f}\u{7f})"},
      // C1 controls as characters: NEL, CSI, the last one.
      {"\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", R"(\u{80}\u{85}\u{9b}\u{9f})"},
      // Printable text around them, and the first character past C1, as is.
      {"Zo\xC3\xAB \xC2\xA0\xE2\x80\xA8\xF0\x9F\x98\x80",
       "Zo\xC3\xAB \xC2\xA0\xE2\x80\xA8\xF0\x9F\x98\x80"},
      // Backslashes and quotes are not controls.
      {R"(C:\new "x")", R"(C:\new "x")"},
      // Ill-formed bytes are not characters: kept, a lone 0x9B included.
      {"a\x9b\xFF\xC2", "a\x9b\xFF\xC2"},
      {"\xC2\n", "\xC2\\n"},
      // Bidirectional embeddings, overrides (LRE RLE PDF LRO RLO) and
      // isolates (LRI RLI FSI PDI): a title cannot reorder the line.
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
       R"(\u{202a}\u{202b}\u{202c}\u{202d}\u{202e})"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", R"(\u{2066}\u{2067}\u{2068}\u{2069})"},
      {"invoice_\xE2\x80\xAE"
       "fdp.exe",
       R"(invoice_\u{202e}fdp.exe)"},
      // The code points next to those ranges are kept: U+2029, U+202F, U+2065,
      // U+206A, and the marks LRM and RLM.
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8E\xE2\x80\x8F",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8E\xE2\x80\x8F"},
      // Cut short, they are ill-formed bytes and kept.
      {"\xE2\x80", "\xE2\x80"},
      {"\xE2\x80"
       "x",
       "\xE2\x80"
       "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_log_controls(c.text), c.logged);
  }
}

// A failure line keeps its own words and escapes what it quotes: a served
// path or an opened address from the page, and the library's reason that
// repeats it.
TEST(Text, FailureLineEscapesTheQuotedSubjectAndReason) {
  EXPECT_EQ(failure_log_line("cannot serve", "/x\n[fake]\x1b[2J", "no asset answers /x\n"),
            R"(cannot serve /x\n[fake]\u{1b}[2J: no asset answers /x\n)");
  EXPECT_EQ(failure_log_line("cannot open",
                             "https://a.example/\xE2\x80\xAE"
                             "exe",
                             "Operation\rnot"),
            R"(cannot open https://a.example/\u{202e}exe: Operation\rnot)");
  EXPECT_EQ(failure_log_line("cannot open", "", ""), "cannot open : ");
}

}  // namespace
}  // namespace lumivane
