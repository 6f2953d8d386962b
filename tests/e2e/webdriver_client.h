#pragma once
// A small W3C WebDriver client for whole-program tests: one HTTP/1.1 request
// per loopback TCP connection, JSON bodies, and only the commands the tests
// use. Failures are thrown (std::runtime_error, or WebDriverError when the
// driver answers with an error object), which GoogleTest reports as a failed
// test.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::test {

using WireJson = nlohmann::json;

// An error answer of the driver: its "error" code (for example
// "javascript error", "timeout") and its message.
class WebDriverError : public std::runtime_error {
 public:
  WebDriverError(std::string code, const std::string& message);
  [[nodiscard]] const std::string& code() const { return code_; }

 private:
  std::string code_;
};

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class WebDriverClient {
 public:
  // Talks to the driver on 127.0.0.1:`port`. A request that gets no complete
  // answer within `hang_guard` fails instead of hanging the test.
  explicit WebDriverClient(std::uint16_t port,
                           std::chrono::milliseconds hang_guard = std::chrono::seconds(120));
  WebDriverClient(const WebDriverClient&) = delete;
  WebDriverClient& operator=(const WebDriverClient&) = delete;

  // Whether the driver accepts connections and reports itself ready.
  [[nodiscard]] bool ready() const;

  // Starts a session with the given capabilities object (sent as
  // {"capabilities": ...}) and keeps its id; answers the driver's value.
  WireJson new_session(const WireJson& capabilities);
  void delete_session();
  [[nodiscard]] bool has_session() const { return session_.has_value(); }

  // Script, page-load and implicit timeouts in milliseconds.
  void set_timeouts(std::optional<int> script_ms, std::optional<int> page_load_ms);

  std::string title();
  std::string url();
  void navigate(std::string_view url);

  // The script's body runs as a function of `args`; the sync form answers
  // its return value, the async form the value passed to its last argument.
  WireJson execute(std::string_view script, const WireJson& args = WireJson::array());
  WireJson execute_async(std::string_view script, const WireJson& args = WireJson::array());

  // Element commands. An element is the driver's web element reference, as
  // find_elements answers it or as a script answers a DOM element; pass it
  // back to a script as an argument to get the DOM element there.
  std::vector<WireJson> find_elements(std::string_view strategy, std::string_view selector);
  // Scrolls the element into view and clicks its centre as a pointer would;
  // fails ("element click intercepted") when something else lies on top of it.
  void element_click(const WireJson& element);
  bool element_enabled(const WireJson& element);
  bool element_selected(const WireJson& element);
  std::string element_text(const WireJson& element);

  // Presses and releases each key in turn, as the keyboard does, on the
  // element that has focus (W3C key actions). A key is one character, or
  // one of WebDriver's key codes (kKeyTab, kKeyEnd, ...).
  void press_keys(const std::vector<std::string>& keys);

  WindowRect window_rect();
  // Asks for a size (and keeps the position); answers the rect the window got.
  WindowRect set_window_size(int width, int height);

  // A PNG of the current page's viewport, Base64 as the driver sends it.
  // WebKitGTK 2.50 never answers this while the DMA-BUF renderer or the
  // compositing mode is off (the program turns DMA-BUF off by default);
  // tests read the window's pixels from the X server instead.
  std::string screenshot_base64();

 private:
  WireJson command(std::string_view method, const std::string& path,
                   const std::optional<WireJson>& body = std::nullopt);
  [[nodiscard]] std::string session_path(std::string_view tail) const;
  [[nodiscard]] std::string element_path(const WireJson& element, std::string_view tail) const;

  std::uint16_t port_;
  std::chrono::milliseconds hang_guard_;
  std::optional<std::string> session_;
};

// WebDriver's codes for keys that type no character.
inline constexpr std::string_view kKeyTab = "\uE004";
inline constexpr std::string_view kKeyEnter = "\uE007";
inline constexpr std::string_view kKeySpace = "\uE00D";
inline constexpr std::string_view kKeyPageDown = "\uE00F";
inline constexpr std::string_view kKeyEnd = "\uE010";
inline constexpr std::string_view kKeyDown = "\uE015";

// The key of a web element reference in the driver's JSON.
inline constexpr std::string_view kWebElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The raw HTTP exchange: sends one request and answers status and body.
struct HttpAnswer {
  int status = 0;
  std::string body;
};
HttpAnswer http_request(std::uint16_t port, std::string_view method, std::string_view path,
                        std::string_view body, std::chrono::milliseconds hang_guard);

// Standard Base64 (with padding); decoding throws on text that is not.
std::vector<std::uint8_t> base64_decode(std::string_view text);
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

}  // namespace lumivane::test
