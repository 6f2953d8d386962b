// What the window does with each kind of navigation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "fixtures/test_locale.h"
#include "shell/navigation_policy.h"

namespace lumivane::shell {
namespace {

// One row of the table: `label` names the test instance and is all that failure output prints, the
// four request fields go straight into `decide_navigation`, and `verdict` is what it must return.
struct NavigationCase {
  std::string label;
  std::string uri;
  bool new_window;
  bool link_clicked;
  bool user_gesture;
  NavigationVerdict verdict;
};

// gtest prints a parameter through this overload, so a failing row shows as its label instead of a
// byte dump of the struct.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.label; }

class NavigationTable : public ::testing::TestWithParam<NavigationCase> {};

// The request is built field by field from the row, so each row fixes every input that
// `decide_navigation` sees.
TEST_P(NavigationTable, Verdict) {
  const NavigationCase& c = GetParam();
  EXPECT_EQ(decide_navigation({.uri = c.uri,
                               .new_window = c.new_window,
                               .link_clicked = c.link_clicked,
                               .user_gesture = c.user_gesture}),
            c.verdict);
}

using enum NavigationVerdict;

INSTANTIATE_TEST_SUITE_P(
    Requests, NavigationTable,
    ::testing::Values(
        NavigationCase{"OwnPage", "app://localhost/index.html", false, false, false, Use},
        NavigationCase{"OwnPageFromALink", "app://localhost/#/settings", false, true, true, Use},
        NavigationCase{"OwnPageInANewWindow", "app://localhost/other.html", true, false, true, Use},
        NavigationCase{"ScriptNavigatesAway", "https://elsewhere.example/", false, false, false,
                       Refuse},
        NavigationCase{"FrameOfAnotherOrigin", "https://frame.example/embed", false, false, false,
                       Refuse},
        NavigationCase{"DataFrame", "data:text/html,<p>x</p>", false, false, false, Refuse},
        NavigationCase{"OurSchemeOtherHost", "app://evil/index.html", false, false, false, Refuse},
        NavigationCase{"LinkWithoutGesture", "https://elsewhere.example/", false, true, false,
                       Refuse},
        NavigationCase{"UserFollowsALink", "https://accounts.example/user", false, true, true,
                       OpenExternally},
        NavigationCase{"UserOpensANewWindow", "https://accounts.example/auth", true, false, true,
                       OpenExternally},
        NavigationCase{"PopUpWithoutGesture", "https://ads.example/", true, false, false, Refuse},
        NavigationCase{"MailLink", "mailto:someone@example.org", false, true, true, OpenExternally},
        NavigationCase{"FileLinkIsNotLaunched", "file:///etc/passwd", false, true, true, Refuse},
        NavigationCase{"DeepLinkIsNotLaunched", "lumivane://open", false, true, true, Refuse}),
    [](const auto& row) { return row.param.label; });

// A link's scheme is compared in ASCII case only: under a Turkish locale
// the C library's tolower leaves "I" as it is, and "MAILTO" must still be a
// mail link there.
class NavigationInLocale : public ::testing::TestWithParam<const char*> {};

// A locale the machine has not installed skips the test instead of failing it, so it still runs
// under "C" everywhere.
TEST_P(NavigationInLocale, SchemesInCapitalsAreTheSameSchemes) {
  auto locale = test::ScopedLocale::use(GetParam());
  if (!locale) GTEST_SKIP() << locale.error();
  // Each URI is sent as a clicked link with a gesture in the same window, so only its scheme
  // decides the verdict.
  const struct {
    std::string_view uri;
    NavigationVerdict verdict;
  } cases[] = {
      {"MAILTO:someone@example.org", OpenExternally},
      {"Mailto:someone@example.org", OpenExternally},
      {"HTTPS://accounts.example/user", OpenExternally},
      {"TEL:+49301234", OpenExternally},
      {"FILE:///etc/passwd", Refuse},
      {"MAİLTO:someone@example.org", Refuse},  // a dotted capital I is not ASCII
  };
  for (const auto& c : cases) {
    // Tags any failure with the URI, because one test body checks all the rows.
    SCOPED_TRACE(std::string(c.uri));
    EXPECT_EQ(decide_navigation(
                  {.uri = c.uri, .new_window = false, .link_clicked = true, .user_gesture = true}),
              c.verdict);
  }
}

// "C" is the baseline, tr_TR.UTF-8 is where the C library's case mapping of "I" differs, and
// de_DE.UTF-8 is a second UTF-8 locale.
INSTANTIATE_TEST_SUITE_P(Locales, NavigationInLocale,
                         ::testing::Values("C", "tr_TR.UTF-8", "de_DE.UTF-8"),
                         test::LocaleTestName());

}  // namespace
}  // namespace lumivane::shell
