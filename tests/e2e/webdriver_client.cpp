/*
 * Implements the client declared in the header on raw POSIX sockets. http_request opens a fresh
 * loopback TCP connection for every call, writes one request with Connection: close, then reads
 * the head and the body (by Content-Length, or until the peer closes), all against one deadline
 * computed at the start. WebDriverClient::command builds on it: it serializes the JSON body,
 * parses the answer, unwraps its "value" member and turns non-200 answers into WebDriverError or
 * std::runtime_error. Session commands need new_session to have succeeded first, since
 * session_path throws otherwise. The Base64 helpers at the end stand apart and share only the
 * alphabet.
 */
#include "e2e/webdriver_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "support/unique_fd.h"

namespace lumivane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so it must come straight after the failing system call.
std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Clamps at zero so an expired deadline makes poll check once and return, instead of passing a
// negative timeout, which poll takes as waiting forever.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The remaining time is recomputed on every pass, so retries after EINTR never stretch the
// deadline. Any returned event, including POLLERR or POLLHUP, ends the wait; the following send or
// recv then reports the actual error.
void wait_for(int fd, short events, Clock::time_point deadline, std::string_view what) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millis_left(deadline));
    if (ready > 0) return;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) throw std::runtime_error("WebDriver " + std::string(what) + " timed out");
    throw system_error("poll");
  }
}

void send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    wait_for(fd, POLLOUT, deadline, "send");
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error thrown below rather than a
    // SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) throw system_error("send");
    // send may accept only part of the data; dropping what went out makes the loop resend just the
    // rest.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Appends what arrives; false once the peer has closed.
bool receive_some(int fd, std::string& into, Clock::time_point deadline) {
  // One wait, then exactly one recv per call; a recv of 0 bytes is the peer's orderly close,
  // reported as false.
  wait_for(fd, POLLIN, deadline, "answer");
  std::array<char, 16384> chunk{};
  for (;;) {
    const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw system_error("recv");
    into.append(chunk.data(), static_cast<std::size_t>(got));
    return got > 0;
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of a header in the head of an answer (the text before the blank
// line), or nothing.
std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  // The search starts at the first CRLF, so the status line is never taken for a header. Matching
  // is case-insensitive on the name plus colon, and only surrounding spaces are trimmed:
  // "content-length:  42 " gives "42".
  const std::string wanted = lower(name) + ":";
  std::size_t start = head.find("\r\n");
  while (start != std::string_view::npos) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? end : end - start);
    if (lower(line.substr(0, std::min(line.size(), wanted.size()))) == wanted) {
      std::string_view value = line.substr(wanted.size());
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
    // Once end is npos the last line has been checked and the loop ends.
    start = end;
  }
  return std::nullopt;
}

// A character's position here is its 6-bit value, used by both directions.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

WebDriverError::WebDriverError(std::string code, const std::string& message)
    : std::runtime_error("WebDriver error '" + code + "': " + message), code_(std::move(code)) {}

HttpAnswer http_request(std::uint16_t port, std::string_view method, std::string_view path,
                        std::string_view body, std::chrono::milliseconds hang_guard) {
  const auto deadline = Clock::now() + hang_guard;
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) throw system_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw system_error("connect to 127.0.0.1:" + std::to_string(port));

  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Connection: close makes the driver end the connection after its answer, which the branch
  // without Content-Length relies on to find the body's end.
  request += "Connection: close\r\n";
  // A POST without a body still declares Content-Length 0, so the server does not wait for body
  // bytes.
  if (!body.empty() || method == "POST") {
    request += "Content-Type: application/json; charset=utf-8\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request += body;
  send_all(socket.get(), request, deadline);

  std::string received;
  std::size_t head_end = std::string::npos;
  // received keeps growing across reads; the head ends at the first blank line, wherever the reads
  // happened to split it.
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!receive_some(socket.get(), received, deadline))
      throw std::runtime_error("WebDriver closed the connection before its answer's head");
  }
  const std::string_view head(received.data(), head_end);
  HttpAnswer answer;
  // "HTTP/1.1 200 OK"
  const std::size_t code_at = head.find(' ');
  // Parses digits right after the first space: "HTTP/1.1 200 OK" gives 200, stopping at the next
  // space; no digits there is a malformed line.
  if (code_at == std::string_view::npos ||
      std::from_chars(head.data() + code_at + 1, head.data() + head.size(), answer.status).ec !=
          std::errc())
    throw std::runtime_error("WebDriver sent a malformed status line: " +
                             std::string(head.substr(0, 80)));
  // Chunked bodies are refused because the reading below handles only a known length or a
  // close-delimited body.
  if (const auto encoding = header_value(head, "Transfer-Encoding");
      encoding && lower(*encoding) != "identity")
    throw std::runtime_error(
        "WebDriver answered with a transfer encoding this client does not read: " + *encoding);

  const std::size_t body_start = head_end + 4;
  if (const auto length_text = header_value(head, "Content-Length")) {
    std::size_t length = 0;
    if (std::from_chars(length_text->data(), length_text->data() + length_text->size(), length)
            .ec != std::errc())
      throw std::runtime_error("WebDriver sent a malformed Content-Length: " + *length_text);
    // Example: with the blank line at index 100, body_start is 104, and a Content-Length of 42
    // needs 146 bytes received; any bytes past that are dropped by the substr.
    while (received.size() < body_start + length) {
      if (!receive_some(socket.get(), received, deadline))
        throw std::runtime_error("WebDriver closed the connection in the middle of its answer");
    }
    answer.body = received.substr(body_start, length);
  } else {
    // Without a length, the body is everything until the driver closes the connection.
    while (receive_some(socket.get(), received, deadline)) {
    }
    answer.body = received.substr(body_start);
  }
  return answer;
}

WebDriverClient::WebDriverClient(std::uint16_t port, std::chrono::milliseconds hang_guard)
    : port_(port), hang_guard_(hang_guard) {}

bool WebDriverClient::ready() const {
  try {
    // Uses its own 5-second guard rather than hang_guard_, so polling readiness while the driver
    // starts stays short. A refused connection, a non-JSON body or a missing "value" all throw and
    // count as not ready.
    const HttpAnswer answer = http_request(port_, "GET", "/status", {}, std::chrono::seconds(5));
    if (answer.status != 200) return false;
    return WireJson::parse(answer.body).at("value").value("ready", false);
  } catch (const std::exception&) {
    return false;
  }
}

WireJson WebDriverClient::command(std::string_view method, const std::string& path,
                                  const std::optional<WireJson>& body) {
  const HttpAnswer answer =
      http_request(port_, method, path, body ? body->dump() : std::string(), hang_guard_);
  WireJson parsed;
  try {
    parsed = WireJson::parse(answer.body);
  } catch (const WireJson::exception&) {
    throw std::runtime_error("WebDriver answered " + std::to_string(answer.status) +
                             " with a body that is not JSON: " + answer.body.substr(0, 200));
  }
  // An answer without "value" yields JSON null.
  const WireJson value = parsed.contains("value") ? parsed.at("value") : WireJson();
  if (answer.status != 200) {
    // Only a non-200 answer whose value is an object with "error" becomes WebDriverError; a
    // missing message becomes empty.
    if (value.is_object() && value.contains("error"))
      throw WebDriverError(value.at("error").get<std::string>(),
                           value.value("message", std::string()));
    throw std::runtime_error("WebDriver answered " + std::to_string(answer.status) + ": " +
                             answer.body);
  }
  return value;
}

std::string WebDriverClient::session_path(std::string_view tail) const {
  if (!session_) throw std::logic_error("no WebDriver session");
  return "/session/" + *session_ + std::string(tail);
}

WireJson WebDriverClient::new_session(const WireJson& capabilities) {
  WireJson value = command("POST", "/session", WireJson{{"capabilities", capabilities}});
  // The id is stored only once the driver has answered 200 with a sessionId; at throws otherwise
  // and no session is kept.
  session_ = value.at("sessionId").get<std::string>();
  return value;
}

void WebDriverClient::delete_session() {
  if (!session_) return;
  const std::string path = session_path("");
  // The id is dropped before the DELETE is sent, so even when that command throws the client holds
  // no session and a repeat call returns at once.
  session_.reset();
  command("DELETE", path);
}

void WebDriverClient::set_timeouts(std::optional<int> script_ms, std::optional<int> page_load_ms) {
  // With both values absent an empty object is still posted.
  WireJson body = WireJson::object();
  if (script_ms) body["script"] = *script_ms;
  if (page_load_ms) body["pageLoad"] = *page_load_ms;
  command("POST", session_path("/timeouts"), body);
}

std::string WebDriverClient::title() {
  return command("GET", session_path("/title")).get<std::string>();
}

std::string WebDriverClient::url() {
  return command("GET", session_path("/url")).get<std::string>();
}

void WebDriverClient::navigate(std::string_view url) {
  command("POST", session_path("/url"), WireJson{{"url", std::string(url)}});
}

WireJson WebDriverClient::execute(std::string_view script, const WireJson& args) {
  return command("POST", session_path("/execute/sync"),
                 WireJson{{"script", std::string(script)}, {"args", args}});
}

WireJson WebDriverClient::execute_async(std::string_view script, const WireJson& args) {
  return command("POST", session_path("/execute/async"),
                 WireJson{{"script", std::string(script)}, {"args", args}});
}

void WebDriverClient::press_keys(const std::vector<std::string>& keys) {
  // Each key yields a keyDown then a keyUp, in order: {"a", kKeyTab} gives four actions on one
  // keyboard source.
  WireJson steps = WireJson::array();
  for (const std::string& key : keys) {
    steps.push_back({{"type", "keyDown"}, {"value", key}});
    steps.push_back({{"type", "keyUp"}, {"value", key}});
  }
  const WireJson source = {{"type", "key"}, {"id", "keyboard"}, {"actions", steps}};
  command("POST", session_path("/actions"), WireJson{{"actions", WireJson::array({source})}});
  // Nothing stays pressed for the next call.
  command("DELETE", session_path("/actions"));
}

std::string WebDriverClient::element_path(const WireJson& element, std::string_view tail) const {
  // Anything that is not an object holding kWebElementKey is refused before a request is made.
  if (!element.is_object() || !element.contains(kWebElementKey))
    throw std::invalid_argument("not a web element reference: " + element.dump());
  return session_path("/element/" + element.at(kWebElementKey).get<std::string>() +
                      std::string(tail));
}

std::vector<WireJson> WebDriverClient::find_elements(std::string_view strategy,
                                                     std::string_view selector) {
  const WireJson found =
      command("POST", session_path("/elements"),
              WireJson{{"using", std::string(strategy)}, {"value", std::string(selector)}});
  // Throws if the driver's value is not an array.
  return found.get<std::vector<WireJson>>();
}

void WebDriverClient::element_click(const WireJson& element) {
  // The click takes no parameters, but a POST here always sends a JSON body, so an empty object
  // goes.
  command("POST", element_path(element, "/click"), WireJson::object());
}

bool WebDriverClient::element_enabled(const WireJson& element) {
  return command("GET", element_path(element, "/enabled")).get<bool>();
}

bool WebDriverClient::element_selected(const WireJson& element) {
  return command("GET", element_path(element, "/selected")).get<bool>();
}

std::string WebDriverClient::element_text(const WireJson& element) {
  return command("GET", element_path(element, "/text")).get<std::string>();
}

namespace {
// at throws if any of the four members is missing.
WindowRect rect_from(const WireJson& value) {
  return {value.at("x").get<int>(), value.at("y").get<int>(), value.at("width").get<int>(),
          value.at("height").get<int>()};
}
}  // namespace

WindowRect WebDriverClient::window_rect() {
  return rect_from(command("GET", session_path("/window/rect")));
}

WindowRect WebDriverClient::set_window_size(int width, int height) {
  return rect_from(command("POST", session_path("/window/rect"),
                           WireJson{{"width", width}, {"height", height}}));
}

std::string WebDriverClient::screenshot_base64() {
  return command("GET", session_path("/screenshot")).get<std::string>();
}

// --- Base64 ---

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  // Length must be a whole number of 4-character groups; whitespace or line breaks are rejected
  // like any other character outside the alphabet.
  if (text.size() % 4 != 0)
    throw std::runtime_error("Base64 text whose length is not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      std::uint32_t digit = 0;
      // '=' counts as padding only in the third or fourth place of the last group, and then
      // contributes a zero digit. A later real digit throws below, so "AA=A" fails, and "A=A="
      // fails because its second '=' is in the second place.
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++padding;
      } else {
        const std::size_t found = kAlphabet.find(c);
        if (found == std::string_view::npos || padding > 0)
          throw std::runtime_error("not Base64 text");
        digit = static_cast<std::uint32_t>(found);
      }
      group = (group << 6) | digit;
    }
    // Example: "TWE=" has digits 19, 22, 4 and one padding, so group is 0x4D6100 and the two bytes
    // 0x4D, 0x61 ("Ma") are kept.
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Four characters per started group of three: 5 bytes give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
    if (n > 2) group |= bytes[at + 2];
    // A group of n bytes yields n+1 digits and 4-(n+1) '=': the single byte 0x4D becomes "TQ==".
    for (std::size_t i = 0; i < 4; ++i)
      out.push_back(i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=');
  }
  return out;
}

}  // namespace lumivane::test
