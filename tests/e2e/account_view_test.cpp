// The account view in the program's real window, with the notice accepted
// and the tour done before the start. A pasted token signs in. The browser
// sign-in runs through the real loopback server: a stand-in browser,
// registered as the desktop's https handler, writes down the address it is
// given, and the test delivers the token to the port and state in it with a
// real HTTP request, as the sign-in service's page has the browser do. The
// signed-in view survives a restart and Sign Out ends it. A token whose
// name is no text leaves the page whole: the main view and the tray's stop
// item still work, and the account view still signs out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/page.h"
#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/sink_watch.h"
#include "e2e/status_notifier_host.h"
#include "e2e/waiting.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

constexpr std::string_view kSignInButton = "Sign in with Browser";
constexpr std::string_view kManualSummary =
    "\U0001F527 Enter token manually (if auto-redirect fails)";
constexpr std::string_view kStoredLine = "[lumivane:auth] Desktop auth token stored";
constexpr std::string_view kSignInPage = "https://accounts.lumivane.example/auth/desktop?state=";
constexpr std::string_view kClearedLine = "[lumivane:auth] Desktop auth token cleared";
// A token a user can paste whose payload name is the object {"a": 1}; it
// expires in 2100.
constexpr std::string_view kObjectNameToken =
    "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1IiwiZXhwIjo0MTAyNDQ0ODAwLCJuYW1lIjp7ImEiOjF9fQ.c2ln";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string base64url(std::string_view bytes) {
  std::string text = base64_encode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// A token of the sign-in service's form for `name`, valid for a day.
std::string token_for(std::string_view name, std::string_view email) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + 24h)
                       .count();
  const WireJson payload = {
      {"sub", "user-" + std::string(name)}, {"exp", exp}, {"name", name}, {"email", email}};
  return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
         base64url("signature");
}

// The value of `key` in the query of `address`, as the page wrote it (the
// state is hexadecimal and the port decimal, so nothing needs decoding).
std::string query_value(const std::string& address, const std::string& key) {
  const auto at = address.find(key + "=");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 1;
  return address.substr(from, address.find('&', from) - from);
}

// A stand-in browser: the desktop's https handler that writes down the
// address it was given. Its desktop entry is in the data home; the default
// handler list in HOME's configuration (the fixture leaves XDG_CONFIG_HOME unset).
fs::path install_stand_in_browser(const fs::path& data_home) {
  const fs::path opened = data_home / "opened.txt";
  const fs::path script = data_home / "stand-in-browser.sh";
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + ".part && mv " +
                         opened.string() + ".part " + opened.string() + "\n");
  fs::permissions(script, fs::perms::owner_all);
  write_file(data_home / "applications" / "lumivane-stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  const char* home = std::getenv("HOME");
  if (home == nullptr) throw std::runtime_error("no HOME");
  write_file(fs::path(home) / ".config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=lumivane-stand-in-browser.desktop\n");
  return opened;
}

// Whether WebKit has written `text` into the page's local storage files
// under the data directory (its database and write-ahead log; values may be
// kept as UTF-8 or UTF-16).
bool in_local_storage_files(const fs::path& data_dir, std::string_view text) {
  std::string wide;
  for (const char c : text) wide += std::string{c, '\0'};
  std::error_code error;
  for (fs::recursive_directory_iterator it(data_dir / "webview", error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string bytes = read_file(it->path());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Sets the manual token's text area the way typing does: the element's own
// value setter, then an input event.
constexpr std::string_view kTypeToken = R"js(
const area = document.getElementById('manual-token-input');
if (!area) return false;
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);
area.dispatchEvent(new Event('input', {bubbles: true}));
return true;
)js";

constexpr std::string_view kStoredToken = "return localStorage.getItem('lumivane_desktop_token');";

class AccountViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramOptions options{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}};
    options.before_start = [this](PrivateDesktop& desktop) {
      ProgramData(desktop.data_home()).seed_prefs(kGateAndTourPassed);
      opened_ = install_stand_in_browser(desktop.data_home());
      host_ = std::make_unique<StatusNotifierHost>(desktop.bus_address());
    };
    program_ = std::make_unique<ProgramSession>(std::move(options));
    open_account_view();
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::cerr << "program output:\n" << program_->logs();
      if (page_) std::cerr << "page text:\n" << page_->text() << "\n";
    }
    page_.reset();
    program_.reset();
    host_.reset();
  }

  void open_account_view() {
    program_->wait_for_page();
    page_ = std::make_unique<Page>(program_->driver());
    page().set_hash("#/account");
    page().wait_for_button("Back");
    page().wait_for_text("Account");
  }

  Page& page() { return *page_; }
  WebDriverClient& driver() { return program_->driver(); }

  std::optional<std::string> stored_token() {
    const WireJson value = driver().execute(kStoredToken);
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
  }

  // Opens the manual token section and submits `token` as pasted.
  void paste_token(std::string_view token) {
    page().wait_for_button(kSignInButton);
    const auto summaries = driver().find_elements("xpath", "//summary");
    ASSERT_EQ(summaries.size(), 1u);
    driver().element_click(summaries[0]);
    page().wait_for_text("Quick guide:");
    ASSERT_EQ(driver().execute(kTypeToken, WireJson::array({std::string(token)})), true);
    page().click_button("Submit");
  }

  std::size_t log_count(std::string_view line) {
    const std::string logs = program_->logs();
    std::size_t count = 0;
    for (auto at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) ++count;
    return count;
  }

  void expect_signed_in(std::string_view name, std::string_view email) {
    page().wait_for_button("Sign Out");
    EXPECT_TRUE(page().shows_text(name));
    EXPECT_TRUE(page().shows_text(email));
    EXPECT_TRUE(page().shows_text("Manage Account"));
    EXPECT_FALSE(page().has_button(kSignInButton));
  }

  fs::path opened_;
  std::unique_ptr<StatusNotifierHost> host_;
  std::unique_ptr<ProgramSession> program_;
  std::unique_ptr<Page> page_;
};

TEST_F(AccountViewTest, PastedTokenSignsInAndHandsTheTokenToTheProgram) {
  page().wait_for_button(kSignInButton);
  const auto summaries = driver().find_elements("xpath", "//summary");
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(driver().element_text(summaries[0]), kManualSummary);
  driver().element_click(summaries[0]);
  page().wait_for_text("Quick guide:");

  const std::string token = token_for("alice", "alice@example.com");
  ASSERT_EQ(driver().execute(kTypeToken, WireJson::array({"  " + token + "\n"})), true);
  page().click_button("Submit");

  expect_signed_in("alice", "alice@example.com");
  page().wait_for_text("Signed in successfully");
  EXPECT_EQ(stored_token(), token);
  // The program was handed the token (it offers no command to read it back).
  EXPECT_TRUE(wait_until([&] { return program_->logs().find(kStoredLine) != std::string::npos; }))
      << program_->logs();

  // The page's local storage, and so the token, sits in owner-only directories.
  const fs::path data = ProgramData(program_->data_home()).dir();
  for (const fs::path& dir : {data, data / "webview", data / "webview-cache"})
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
}

TEST_F(AccountViewTest, BrowserSignInThroughTheLoopbackServerSurvivesARestartUntilSignOut) {
  page().click_button(kSignInButton);
  page().wait_for_text("Waiting for browser\u2026");
  EXPECT_FALSE(page().button_enabled("Waiting for browser\u2026"));

  // The stand-in browser got the desktop sign-in page of this attempt.
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened_); })) << "no browser was opened";
  const std::string address = read_file(opened_);
  ASSERT_THAT(address, testing::StartsWith(std::string(kSignInPage))) << address;
  const std::string state = query_value(address, "state");
  const std::string port = query_value(address, "port");
  ASSERT_THAT(state, testing::MatchesRegex("[0-9a-f]{32}")) << address;
  ASSERT_FALSE(port.empty()) << address;

  // The sign-in service's page has the browser call the loopback server.
  const std::string token = token_for("bob", "bob@example.com");
  const HttpAnswer answer = http_request(static_cast<std::uint16_t>(std::stoi(port)), "GET",
                                         "/callback?token=" + token + "&state=" + state, {}, 10s);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"ok"})");

  expect_signed_in("bob", "bob@example.com");
  EXPECT_EQ(stored_token(), token);
  EXPECT_THAT(program_->logs(), HasSubstr(std::string(kStoredLine)));

  // WebKit writes local storage to disk a moment after the page sets it; a
  // restart before that would find nothing stored.
  const fs::path data_dir = ProgramData(program_->data_home()).dir();
  ASSERT_TRUE(wait_until([&] { return in_local_storage_files(data_dir, token); }))
      << "the token never reached the local storage files";

  // Same data, new run: the view opens signed in.
  program_->restart();
  open_account_view();
  expect_signed_in("bob", "bob@example.com");

  page().click_button("Sign Out");
  page().wait_for_button(kSignInButton);
  page().wait_for_text("Signed out");
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(AccountViewTest, NamesReadAsUtf8AndANameThatIsNoTextLeavesThePageAndTheStopWorking) {
  // A name beyond ASCII, as the sign-in service encodes it: UTF-8 bytes.
  paste_token(token_for("Zo\u00EB", "zoe@example.com"));
  expect_signed_in("Zo\u00EB", "zoe@example.com");
  EXPECT_FALSE(page().shows_text("Zo\u00C3\u00AB"));
  page().click_button("Sign Out");
  page().wait_for_button(kSignInButton);
  page().wait_for_button(kSignInButton);

  // The name is an object: signed in without a name, the avatar's "?".
  paste_token(kObjectNameToken);
  page().wait_for_button("Sign Out");
  EXPECT_TRUE(page().shows_text("Manage Account"));
  EXPECT_TRUE(page().shows_text("?"));
  EXPECT_EQ(stored_token(), std::string(kObjectNameToken));
  EXPECT_TRUE(wait_until([&] { return log_count(kStoredLine) == 2; })) << program_->logs();

  // The main view still opens and plays.
  page().click_button("Back");
  page().wait_for_button("Pause");
  EXPECT_TRUE(page().shows_text("Left ear"));
  SinkWatch sink(program_->desktop().alsa());
  ASSERT_TRUE(sink.wait_for_tone()) << "no tone reaches the sink";

  // The root's stop listener is alive: the tray's item silences the sink.
  const StatusNotifierHost::Item item = host_->wait_for_item();
  host_->click(item, kDiscomfortItem);
  EXPECT_TRUE(sink.wait_until_still()) << "samples keep arriving after the stop";
  const ProgramData data(program_->data_home());
  EXPECT_TRUE(wait_until([&] { return data.usage_logs().size() == 1; }, 10s));
  const std::vector<UsageRow> rows = data.usage_logs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].context_type, "DiscomfortStop");
  EXPECT_TRUE(page().shows_text("Left ear")) << "the main view went away";

  // The stored token opens the account view signed in again, and it signs out.
  page().set_hash("#/account");
  page().wait_for_button("Sign Out");
  page().click_button("Sign Out");
  page().wait_for_button(kSignInButton);
  page().wait_for_text("Signed out");
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return log_count(kClearedLine) == 2; })) << program_->logs();

  // A name that starts with an emoji: the avatar shows the whole emoji (the
  // page's text holds it twice, the avatar's and the name's), not half of it.
  constexpr std::string_view kFox = "\U0001F98A";
  page().wait_for_text_gone("Signed out");  // its toast lies over the paste form
  paste_token(token_for("\U0001F98A Fox", "fox@example.com"));
  expect_signed_in("\U0001F98A Fox", "fox@example.com");
  const std::string shown = page().text();
  std::size_t foxes = 0;
  for (auto at = shown.find(kFox); at != std::string::npos; at = shown.find(kFox, at + 1)) ++foxes;
  EXPECT_EQ(foxes, 2u) << shown;
}

// Runs for the server's whole 30-second limit.
TEST_F(AccountViewTest, ABrowserThatNeverCallsBackEndsTheAttemptWithTheServersTimeOut) {
  const auto clicked = std::chrono::steady_clock::now();
  page().click_button(kSignInButton);
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened_); })) << "no browser was opened";

  page().wait_for_text("Sign-in timed out. Please try again.", 45s);
  const auto elapsed = std::chrono::steady_clock::now() - clicked;
  EXPECT_GE(elapsed, 30s);
  EXPECT_LE(elapsed, 40s);
  page().wait_for_button(kSignInButton);
  EXPECT_TRUE(page().button_enabled(kSignInButton));
  EXPECT_EQ(stored_token(), std::nullopt);
  // The attempt stopped the server: its port no longer takes connections.
  const std::string port = query_value(read_file(opened_), "port");
  EXPECT_TRUE(wait_until([&] {
    try {
      http_request(static_cast<std::uint16_t>(std::stoi(port)), "GET", "/callback", {}, 2s);
      return false;
    } catch (const std::exception&) {
      return true;
    }
  })) << "the loopback server still answers after the attempt ended";
}

}  // namespace
}  // namespace lumivane::test
