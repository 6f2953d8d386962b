// The built program in its real window under Xvfb, driven by WebKitWebDriver:
// the window, the files it serves, the page's security policy, the IPC bridge
// and its events, and what a foreign origin can reach. Each test gets a
// program of its own, so no test sees another's page state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/loopback_counter.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/waiting.h"
#include "e2e/webdriver_client.h"
#include "e2e/x_client.h"
#include "support/c_deleter.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif
#ifndef LUMIVANE_UI_DIST_DIR
#error "LUMIVANE_UI_DIST_DIR must name the built web UI the program embeds"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::filesystem::path kDist = LUMIVANE_UI_DIST_DIR;
constexpr std::string_view kNoncePlaceholder = "__LUMIVANE_NONCE__";
constexpr std::string_view kRefusedOrigin = "IPC call refused: not from the program's own page";
// How long the page is given to do something it must not do (reach a foreign
// server, navigate away) before the test concludes it did not.
constexpr auto kGraceForAbsence = 1500ms;

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// "/assets/x.png" for every file of the built UI.
std::vector<std::string> dist_paths() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kDist))
    if (entry.is_regular_file())
      paths.push_back("/" + entry.path().lexically_relative(kDist).generic_string());
  std::ranges::sort(paths);
  return paths;
}

// The nonce a served page carries where the built page has the placeholder,
// or nothing when the rest of the page differs from the built one.
std::optional<std::string> nonce_of(const std::string& served, const std::string& built) {
  const std::size_t at = built.find(kNoncePlaceholder);
  if (at == std::string::npos || built.find(kNoncePlaceholder, at + 1) != std::string::npos)
    return std::nullopt;
  const std::string_view prefix(built.data(), at);
  const std::string_view suffix = std::string_view(built).substr(at + kNoncePlaceholder.size());
  if (served.size() < prefix.size() + suffix.size() || !served.starts_with(prefix) ||
      !served.ends_with(suffix))
    return std::nullopt;
  return served.substr(prefix.size(), served.size() - prefix.size() - suffix.size());
}

// The hash source for a script: 'sha256-' + Base64 of its SHA-256 digest.
std::string script_hash_source(const std::string& script) {
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(script.data(), script.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  digest.resize(size);
  return "'sha256-" + base64_encode(digest) + "'";
}

// Fetches each path from the page's own origin and answers, per path, the
// status, the policy header and the body in Base64.
constexpr std::string_view kFetchAll = R"js(
const [paths, done] = [arguments[0], arguments[arguments.length - 1]];
const toBase64 = (buffer) => {
  const bytes = new Uint8Array(buffer);
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
Promise.all(paths.map(async (path) => {
  const response = await fetch(path, {cache: 'no-store'});
  return {path, status: response.status, csp: response.headers.get('content-security-policy'),
          body: toBase64(await response.arrayBuffer())};
})).then(done, (error) => done({error: String(error)}));
)js";

// invoke(cmd, args) through the bridge; answers {ok: value} or
// {error: message, isError: whether the rejection is an Error}.
constexpr std::string_view kInvoke = R"js(
const [cmd, args, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
window.__LUMIVANE_IPC__.invoke(cmd, args).then(
  (value) => done({ok: value === undefined ? null : value}),
  (error) => done({error: error instanceof Error ? error.message : String(error), isError: error instanceof Error}));
)js";

struct Served {
  int status = 0;
  std::string body;
  std::optional<std::string> csp;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<ProgramSession>(
        ProgramOptions{.binary = LUMIVANE_PROGRAM_PATH, .args = {"--automation"}, .env = {}});
    program_->wait_for_page();
  }
  void TearDown() override {
    if (HasFailure() && program_) std::cerr << "program output:\n" << program_->logs();
    program_.reset();
  }

  WebDriverClient& driver() { return program_->driver(); }

  std::map<std::string, Served> fetch_all(const std::vector<std::string>& paths) {
    const WireJson answers = driver().execute_async(kFetchAll, WireJson::array({paths}));
    if (!answers.is_array())
      throw std::runtime_error("fetch failed in the page: " + answers.dump());
    std::map<std::string, Served> served;
    for (const auto& answer : answers) {
      Served one{answer.at("status").get<int>(),
                 bytes_text(base64_decode(answer.at("body").get<std::string>())), std::nullopt};
      if (answer.at("csp").is_string()) one.csp = answer.at("csp").get<std::string>();
      served.emplace(answer.at("path").get<std::string>(), std::move(one));
    }
    return served;
  }

  WireJson invoke(const std::string& cmd, const WireJson& args = WireJson::object()) {
    return driver().execute_async(kInvoke, WireJson::array({cmd, args}));
  }

  std::unique_ptr<ProgramSession> program_;
};

// --- The window -------------------------------------------------------------

// The program's windows as the X server has them: the viewable top-level
// windows whose _NET_WM_PID names the program, and what they show.
class ProgramWindows {
 public:
  struct TopLevel {
    xcb_window_t id = 0;
    std::string title;
  };

  explicit ProgramWindows(const std::string& display) : x_(display) {}

  std::vector<TopLevel> of(pid_t pid) {
    std::vector<TopLevel> found;
    for (const xcb_window_t window : x_.top_levels())
      if (x_.viewable(window) && x_.owner(window) == pid)
        found.push_back({window, x_.name(window)});
    return found;
  }

  std::vector<std::uint32_t> pixels(xcb_window_t window, std::int16_t x, std::int16_t y,
                                    std::uint16_t width, std::uint16_t height) {
    return x_.pixels(window, x, y, width, height);
  }

 private:
  XClient x_;
};

using WindowTest = ProgramTest;

TEST_F(WindowTest, OpensTitledCentredAtItsSizeAndKeepsItsMinimum) {
  ProgramWindows x(program_->display_name());
  const auto windows = x.of(program_->program_pid());
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, kWindowManagerTitle);
  EXPECT_EQ(driver().title(), "LumiVane — Context-Aware Binaural Beats");
  EXPECT_EQ(driver().url(), "app://localhost/index.html");

  // Without a window manager there are no decorations: the outer rect the
  // driver reports is the inner size the shell set.
  const WindowRect rect = driver().window_rect();
  EXPECT_EQ(rect.width, 420);
  EXPECT_EQ(rect.height, 640);
  const WireJson page =
      driver().execute("return [innerWidth, innerHeight, screen.width, screen.height];");
  EXPECT_EQ(page, WireJson::array({420, 640, page[2], page[3]}));
  // Centred on the test screen, which holds the whole window.
  const int screen_width = page[2].get<int>();
  const int screen_height = page[3].get<int>();
  EXPECT_EQ(rect.x, (screen_width - 420) / 2);
  EXPECT_EQ(rect.y, std::max(0, (screen_height - 640) / 2));

  // What a person sees at the top of the window: the dark surface, never
  // white. (Read from the X server: WebKit's WebDriver screenshot never
  // answers while the DMA-BUF renderer is off, as the program runs it.) A
  // first start shows the safety gate, whose backdrop (black at 80 %) darkens
  // the surface; which of the two the corner holds depends only on whether
  // the gate has been drawn yet.
  constexpr std::uint32_t kSurfaceUnderGate = 0x030304;
  const auto corner = [&] { return x.pixels(windows[0].id, 0, 0, 16, 16); };
  const auto dark = [](const std::vector<std::uint32_t>& pixels) {
    return std::ranges::count(pixels, pixels.front()) == 16 * 16 &&
           (pixels.front() == kPageSurface || pixels.front() == kSurfaceUnderGate);
  };
  std::vector<std::uint32_t> seen = corner();
  // The first frame may still be on its way: on a machine busy with other
  // suites the web process can take several seconds to draw it.
  for (int i = 0; !dark(seen) && i < 400; ++i) {
    std::this_thread::sleep_for(50ms);
    seen = corner();
  }
  EXPECT_TRUE(dark(seen)) << [&] {
    std::map<std::uint32_t, int> counts;
    for (const std::uint32_t pixel : seen) ++counts[pixel];
    std::ostringstream text;
    text << "the corner's colours:";
    for (const auto& [colour, count] : counts)
      text << " #" << std::hex << colour << std::dec << " x" << count;
    return text.str();
  }();

  const WindowRect shrunk = driver().set_window_size(300, 400);
  EXPECT_GE(shrunk.width, 360);
  EXPECT_GE(shrunk.height, 500);
  const WireJson inner = driver().execute("return [innerWidth, innerHeight];");
  EXPECT_THAT(inner[0].get<int>(), Ge(360));
  EXPECT_THAT(inner[1].get<int>(), Ge(500));

  // No maximum size.
  const WindowRect grown = driver().set_window_size(900, 1000);
  EXPECT_EQ(grown.width, 900);
  EXPECT_EQ(grown.height, 1000);
}

// The files a process has mapped whose names contain one of `parts`.
std::vector<std::string> mapped_files_naming(pid_t pid,
                                             std::initializer_list<std::string_view> parts) {
  std::vector<std::string> found;
  std::istringstream maps(read_file("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    const bool named = std::ranges::any_of(
        parts, [&](std::string_view part) { return file.find(part) != std::string::npos; });
    if (named && std::ranges::find(found, file) == found.end()) found.push_back(file);
  }
  return found;
}

TEST_F(WindowTest, WindowProcessMapsNoGlDriverWhileTheWebProcessKeepsItsOwn) {
  // The window's process only shows frames the web process drew; mesa's
  // driver and LLVM cost it 22 MiB. The web process must still find its
  // EGL driver: it cannot draw the page without one.
  ASSERT_NO_THROW(driver().execute("return document.readyState;"));
  const pid_t program = program_->program_pid();
  EXPECT_THAT(mapped_files_naming(program, {"swrast_dri", "libLLVM", "_mesa", "libgallium"}),
              ::testing::IsEmpty());

  std::vector<std::string> web_process_drivers;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/task")) {
    std::istringstream children(read_file(task.path() / "children"));
    for (pid_t child = 0; children >> child;) {
      if (read_file("/proc/" + std::to_string(child) + "/comm").starts_with("WebKitWebProc"))
        web_process_drivers = mapped_files_naming(child, {"libEGL_mesa"});
    }
  }
  EXPECT_THAT(web_process_drivers, ::testing::Not(::testing::IsEmpty()));
}

// --- Serving ----------------------------------------------------------------

using AssetTest = ProgramTest;

TEST_F(AssetTest, ServesEveryBuiltFileByteForByteAndThePageForUnknownPaths) {
  const std::string built_page = read_file(kDist / "index.html");
  ASSERT_NE(built_page.find(kNoncePlaceholder), std::string::npos)
      << "the built page has no nonce placeholder";

  // Request path -> the built file it must equal.
  std::map<std::string, std::string> expected;
  for (const std::string& path : dist_paths()) expected[path] = path;
  ASSERT_TRUE(expected.contains("/assets/logo.svg"));
  ASSERT_TRUE(expected.contains("/assets/favicon-512.png"));
  for (const char* unknown : {"/", "/settings", "/nope/deeper"}) expected[unknown] = "/index.html";

  std::vector<std::string> requests;
  for (const auto& [path, file] : expected) requests.push_back(path);
  const std::map<std::string, Served> served = fetch_all(requests);

  for (const auto& [path, file] : expected) {
    SCOPED_TRACE("request " + path);
    ASSERT_TRUE(served.contains(path));
    const Served& answer = served.at(path);
    EXPECT_EQ(answer.status, 200);
    if (file == "/index.html") {
      const auto nonce = nonce_of(answer.body, built_page);
      ASSERT_TRUE(nonce.has_value()) << "served page differs from the built one:\n" << answer.body;
      EXPECT_FALSE(nonce->empty());
      EXPECT_EQ(nonce->find_first_of("\"'<> \n"), std::string::npos) << *nonce;
    } else {
      const std::string built = read_file(kDist / std::filesystem::path(file).relative_path());
      EXPECT_EQ(answer.body.size(), built.size());
      EXPECT_TRUE(answer.body == built) << "body differs from the built file";
    }
  }
}

// --- Security policy --------------------------------------------------------

using PolicyTest = ProgramTest;

TEST_F(PolicyTest, EveryPageResponseCarriesItsOwnNonceNamedByThePolicy) {
  const std::string built_page = read_file(kDist / "index.html");
  std::string script_path;
  for (const std::string& path : dist_paths())
    if (path.starts_with("/assets/index-") && path.ends_with(".js")) script_path = path;
  ASSERT_FALSE(script_path.empty()) << "no page script in " << kDist;
  const std::string hash = script_hash_source(read_file(kDist / script_path.substr(1)));
  ASSERT_EQ(hash.size(), 53u);

  std::vector<std::string> nonces;
  for (int i = 0; i < 2; ++i) {
    const Served page = fetch_all({"/index.html"}).at("/index.html");
    const auto nonce = nonce_of(page.body, built_page);
    ASSERT_TRUE(nonce.has_value());
    nonces.push_back(*nonce);
    // The header is readable on the program's own origin.
    ASSERT_TRUE(page.csp.has_value()) << "no Content-Security-Policy header";
    const std::string& policy = *page.csp;
    EXPECT_THAT(policy, StartsWith("default-src 'self'; script-src 'self' "));
    EXPECT_THAT(policy, AllOf(HasSubstr("'nonce-" + *nonce + "'"), HasSubstr(hash)));
    std::size_t at = 0;
    for (const char* directive : {"default-src", "script-src", "connect-src", "style-src",
                                  "img-src", "frame-src", "worker-src"}) {
      const std::size_t found = policy.find(directive, at);
      EXPECT_NE(found, std::string::npos) << directive << " missing or out of order in " << policy;
      if (found != std::string::npos) at = found;
    }
  }
  EXPECT_NE(nonces[0], nonces[1]);

  // The loaded document: its style element holds the nonce of its own load.
  const auto style_nonce = [&] {
    return driver().execute("return document.querySelector('style').nonce;");
  };
  const WireJson first = style_nonce();
  ASSERT_TRUE(first.is_string());
  EXPECT_FALSE(first.get<std::string>().empty());
  // A mark on the old document tells when the reload has replaced it.
  driver().execute("window.__beforeReload = true; setTimeout(() => location.reload(), 0);");
  for (int i = 0; i < 600; ++i) {
    try {
      if (driver().execute("return window.__beforeReload === true;") == false) break;
    } catch (const WebDriverError&) {
      // The document went away under the script; ask again.
    }
    std::this_thread::sleep_for(50ms);
  }
  program_->wait_for_page();
  const WireJson second = style_nonce();
  ASSERT_TRUE(second.is_string());
  EXPECT_FALSE(second.get<std::string>().empty());
  EXPECT_NE(first, second);
}

TEST_F(PolicyTest, RefusesInjectedScriptAndEvalAndAppliesTheNoncedStyle) {
  // Each probe waits for the page's securitypolicyviolation event, so the
  // result is read after the engine has decided.
  const WireJson result = driver().execute_async(R"js(
const done = arguments[arguments.length - 1];
const violations = [];
document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
const settle = (count) => new Promise((resolve) => {
  const started = Date.now();
  const poll = () => (violations.length >= count || Date.now() - started > 5000) ? resolve() : setTimeout(poll, 20);
  poll();
});
(async () => {
  const script = document.createElement('script');
  script.textContent = 'window.__injectedRan = true;';
  document.head.appendChild(script);
  await settle(1);
  const button = document.createElement('button');
  button.setAttribute('onclick', 'window.__clickRan = true;');
  document.body.appendChild(button);
  button.click();
  await settle(2);
  let evalOutcome = 'ran';
  try { eval('window.__evalRan = true'); } catch (error) { evalOutcome = error.name; }
  done({injectedRan: window.__injectedRan === true, clickRan: window.__clickRan === true,
        evalRan: window.__evalRan === true, evalOutcome, violations});
})();
)js");
  EXPECT_EQ(result.at("injectedRan"), false);
  EXPECT_EQ(result.at("clickRan"), false);
  EXPECT_EQ(result.at("evalRan"), false);
  EXPECT_EQ(result.at("evalOutcome"), "EvalError");
  EXPECT_THAT(result.at("violations").get<std::vector<std::string>>(),
              ::testing::IsSupersetOf({"script-src-elem", "script-src-attr"}))
      << result.dump();

  // The dark surface comes from the nonced inline style alone: with the style
  // sheet switched off it stays, with the inline style off too it goes.
  const WireJson colours = driver().execute(R"js(
const colours = () => [getComputedStyle(document.documentElement).backgroundColor,
                       getComputedStyle(document.body).backgroundColor];
const sheet = document.querySelector('link[rel=stylesheet]');
const style = document.querySelector('style');
const loaded = colours();
sheet.disabled = true;
const inlineOnly = colours();
style.disabled = true;
const neither = colours();
sheet.disabled = false;
style.disabled = false;
return {loaded, inlineOnly, neither, inlineRules: style.sheet ? style.sheet.cssRules.length : -1};
)js");
  const WireJson dark = WireJson::array({"rgb(15, 17, 23)", "rgb(15, 17, 23)"});
  EXPECT_EQ(colours.at("loaded"), dark);
  EXPECT_EQ(colours.at("inlineOnly"), dark);
  EXPECT_NE(colours.at("neither").at(0), "rgb(15, 17, 23)") << colours.dump();
  EXPECT_EQ(colours.at("inlineRules"), 1);
}

// --- IPC bridge -------------------------------------------------------------

using IpcTest = ProgramTest;

TEST_F(IpcTest, PageGetsAnswersAndRefusalsThroughTheBridge) {
  const WireJson bridge = driver().execute(R"js(
const ipc = window.__LUMIVANE_IPC__;
const slot = Object.getOwnPropertyDescriptor(window, '__LUMIVANE_IPC__');
return {frozen: Object.isFrozen(ipc), writable: slot.writable, configurable: slot.configurable,
        keys: Object.getOwnPropertyNames(ipc).sort()};
)js");
  EXPECT_EQ(bridge.at("frozen"), true);
  EXPECT_EQ(bridge.at("writable"), false);
  EXPECT_EQ(bridge.at("configurable"), false);
  EXPECT_EQ(bridge.at("keys"),
            WireJson::array({"invoke", "runCallback", "transformCallback", "unregisterCallback"}));

  const WireJson status = invoke("get_status");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  EXPECT_TRUE(status.at("ok").is_object());
  EXPECT_EQ(status.at("ok").value("transport_state", ""), "idle");
  EXPECT_EQ(status.at("ok").value("is_playing", true), false);
  EXPECT_EQ(status.at("ok").value("context_type", ""), "Ambient");

  EXPECT_EQ(invoke("plugin:app|version"), WireJson({{"ok", "0.2.14"}}));

  struct Refusal {
    std::string cmd;
    WireJson args;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"plugin:shell|execute", WireJson::object(),
       "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:window|set_title",
       {{"value", "x"}},
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:updater|check", WireJson::object(),
       "Command plugin:updater|check not allowed by ACL"},
      // Granted, but this shell offers none of these modules' commands.
      {"plugin:menu|new", WireJson::object(), "menu.new is not supported by this shell"},
      {"plugin:tray|set_title", WireJson::object(),
       "tray.set_title is not supported by this shell"},
      {"plugin:image|size", WireJson::object(), "image.size is not supported by this shell"},
      {"plugin:resources|close", WireJson::object(),
       "resources.close is not supported by this shell"},
      {"no_such_command", WireJson::object(), "Command no_such_command not found"},
      {"set_volume", WireJson::object(),
       "invalid args `volume` for command `set_volume`: command set_volume missing required key "
       "volume"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.cmd);
    EXPECT_EQ(invoke(refusal.cmd, refusal.args),
              WireJson({{"error", refusal.error}, {"isError", true}}));
  }
  EXPECT_EQ(driver().title(), "LumiVane — Context-Aware Binaural Beats")
      << "a refused set_title changed something";
}

TEST_F(IpcTest, EventsReachTheirListenersUntilUnlistened) {
  const WireJson result = driver().execute_async(R"js(
const done = arguments[arguments.length - 1];
const ipc = window.__LUMIVANE_IPC__;
const got = {kept: [], dropped: []};
(async () => {
  try {
    const keptId = await ipc.invoke('plugin:event|listen',
        {event: 'x', handler: ipc.transformCallback((data) => got.kept.push(data))});
    const droppedHandler = ipc.transformCallback((data) => got.dropped.push(data));
    const droppedId = await ipc.invoke('plugin:event|listen', {event: 'x', handler: droppedHandler});
    await ipc.invoke('plugin:event|emit', {event: 'x', payload: 5});
    const arrived = (count) => new Promise((resolve) => {
      const started = Date.now();
      const poll = () => (got.kept.length >= count || Date.now() - started > 10000) ? resolve() : setTimeout(poll, 20);
      poll();
    });
    await arrived(1);
    const unlisten = await ipc.invoke('plugin:event|unlisten', {event: 'x', eventId: droppedId});
    ipc.unregisterCallback(droppedHandler);
    await ipc.invoke('plugin:event|emit', {event: 'x', payload: {n: 6}});
    await arrived(2);
    // One more round trip, so a delivery that should not happen has had its turn.
    await ipc.invoke('get_status', {});
    done({keptId, droppedId, unlisten, got});
  } catch (error) {
    done({error: String(error && error.message || error)});
  }
})();
)js");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  const WireJson kept_id = result.at("keptId");
  ASSERT_TRUE(kept_id.is_number_integer());
  EXPECT_NE(kept_id, result.at("droppedId"));
  EXPECT_TRUE(result.at("unlisten").is_null());
  EXPECT_EQ(
      result.at("got").at("kept"),
      WireJson::array({WireJson({{"event", "x"}, {"id", kept_id}, {"payload", 5}}),
                       WireJson({{"event", "x"}, {"id", kept_id}, {"payload", {{"n", 6}}}})}));
  EXPECT_EQ(result.at("got").at("dropped"),
            WireJson::array(
                {WireJson({{"event", "x"}, {"id", result.at("droppedId")}, {"payload", 5}})}));
}

// --- Foreign origins --------------------------------------------------------

using OriginTest = ProgramTest;

TEST_F(OriginTest, PostsWithoutTheKeyAreRefused) {
  // Straight to the message handler, as a foreign page would have to.
  const std::vector<std::pair<std::string, WireJson>> payloads = {
      {"wrong key", {{"cmd", "get_status"}, {"args", WireJson::object()}, {"key", "not-the-key"}}},
      {"empty key", {{"cmd", "plugin:app|version"}, {"args", WireJson::object()}, {"key", ""}}},
      {"no key", {{"cmd", "get_status"}, {"args", WireJson::object()}}},
  };
  for (const auto& [label, payload] : payloads) {
    SCOPED_TRACE(label);
    const WireJson answer = driver().execute_async(R"js(
const [text, done] = [arguments[0], arguments[arguments.length - 1]];
window.webkit.messageHandlers.lumivane_ipc.postMessage(text).then(
  (value) => done({ok: value === undefined ? null : value}),
  (error) => done({error: error instanceof Error ? error.message : String(error)}));
)js",
                                                   WireJson::array({payload.dump()}));
    EXPECT_EQ(answer, WireJson({{"error", kRefusedOrigin}}));
  }

  // A frame of the page's own origin does not get the bridge either: it is
  // injected into the top frame only.
  const WireJson framed = driver().execute_async(R"js(
const done = arguments[arguments.length - 1];
const frame = document.createElement('iframe');
frame.onload = () => done(typeof frame.contentWindow.__LUMIVANE_IPC__);
document.body.appendChild(frame);
)js");
  EXPECT_EQ(framed, "undefined");
}

TEST_F(OriginTest, WindowNeverLeavesTheProgramsOriginNorFramesAForeignOne) {
  LoopbackCounter foreign;
  const std::string address = foreign.origin() + "/";
  driver().set_timeouts(std::nullopt, 5'000);

  // From page script: nothing leaves the window, not even a connection.
  driver().execute("location.href = arguments[0];", WireJson::array({address}));
  std::this_thread::sleep_for(kGraceForAbsence);
  EXPECT_THAT(driver().url(), StartsWith("app://localhost/"));
  EXPECT_EQ(foreign.connections(), 0);

  const WireJson framed = driver().execute_async(R"js(
const [address, done] = [arguments[0], arguments[arguments.length - 1]];
document.addEventListener('securitypolicyviolation',
    (event) => done({directive: event.effectiveDirective, blocked: event.blockedURI}));
const frame = document.createElement('iframe');
frame.src = address;
document.body.appendChild(frame);
setTimeout(() => done({directive: null}), 10000);
)js",
                                                 WireJson::array({address}));
  EXPECT_EQ(framed.at("directive"), "frame-src") << framed.dump();
  std::this_thread::sleep_for(kGraceForAbsence);
  EXPECT_EQ(foreign.connections(), 0);

  // The driver's own navigation passes the same policy. WebKit opens a
  // speculative connection when such a load starts, before the policy
  // decides, so here only requests count. Whether the driver reports the
  // refused load as an error is its business.
  try {
    driver().navigate(address);
  } catch (const WebDriverError&) {
  }
  std::this_thread::sleep_for(kGraceForAbsence);
  EXPECT_THAT(driver().url(), StartsWith("app://localhost/"));
  EXPECT_THAT(foreign.requests(), ::testing::IsEmpty());

  // The server does see requests: one from the test itself arrives.
  EXPECT_EQ(http_request(foreign.port(), "GET", "/", {}, 10s).status, 200);
  EXPECT_THAT(foreign.requests(), ElementsAre("GET / HTTP/1.1"));
}

}  // namespace
}  // namespace lumivane::test
