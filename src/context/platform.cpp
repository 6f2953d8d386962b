#include "context/platform.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "support/c_deleter.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace lumivane::context {
namespace probe {

std::string connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "cannot reach the X server, or the connection broke (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "connection closed: an extension it needs is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "connection closed: out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "connection closed: a request was longer than the X server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "cannot parse the display name (is DISPLAY set?)";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the X server has no screen matching the display name";
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return "connection closed: passing a file descriptor failed";
    default:
      return fmt::format("connection error {}", code);
  }
}

std::string x_error_text(std::uint8_t error_code) {
  // The core protocol's error codes, 1 to 17.
  static constexpr std::array<std::string_view, 18> kNames = {
      "",          "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation",
  };
  if (error_code >= 1 && error_code < kNames.size())
    return fmt::format("X error {} ({})", error_code, kNames[error_code]);
  return fmt::format("X error {}", error_code);
}

std::string path_stem(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  return path.stem().string();
}

std::string own_program_stem() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return utf8_lower(path_stem(exe));
}

bool is_own_window(std::string_view app_name, std::string_view title, std::string_view own_stem) {
  return utf8_lower(app_name) == own_stem || utf8_lower(title) == own_stem;
}

std::optional<std::string> read_process_name(const std::filesystem::path& comm_file) {
  // Files under /proc report a size of 0, so read until end of file.
  const UniqueFd fd(::open(comm_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string contents;
  std::array<char, 256> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    contents.append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(contents)) return std::nullopt;
  return std::string(trim_unicode_whitespace(contents));
}

}  // namespace probe

namespace {

using Connection = CPtr<xcb_connection_t, xcb_disconnect>;

// xcb hands out replies and errors as malloc'ed blocks.
template <class T>
using Owned = CPtr<T, free_block>;

constexpr std::string_view kUnknown = "Unknown";

// Interned in this order on every call.
enum Atom : std::size_t {
  kNetActiveWindow,
  kNetWmName,
  kWmName,
  kNetWmPid,
  kUtf8String,
  kAtomCount
};
constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "WM_NAME", "_NET_WM_PID", "UTF8_STRING",
};

// A title request asks for 1024 32-bit units: at most 4,096 bytes.
constexpr std::uint32_t kTitleLongLength = 1024;

// xcb gives a request the sequence number 0 when it could not be sent,
// which happens once the connection has broken.
std::string send_failure(xcb_connection_t* connection) {
  return probe::connection_error_text(xcb_connection_has_error(connection));
}

// A reply that did not come is either an X error or a broken connection.
std::string reply_failure(xcb_connection_t* connection, const xcb_generic_error_t* error) {
  if (error != nullptr) return probe::x_error_text(error->error_code);
  const int code = xcb_connection_has_error(connection);
  if (code == 0) return "the X server sent no reply";
  return probe::connection_error_text(code);
}

enum class Stage { Send, Reply };
struct PropertyFailure {
  Stage stage;
  std::string text;
};
using PropertyReply = Owned<xcb_get_property_reply_t>;

std::expected<PropertyReply, PropertyFailure> get_property(xcb_connection_t* connection,
                                                           xcb_window_t window, xcb_atom_t property,
                                                           xcb_atom_t type,
                                                           std::uint32_t long_length) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection, 0, window, property, type, 0, long_length);
  if (cookie.sequence == 0)
    return std::unexpected(PropertyFailure{Stage::Send, send_failure(connection)});
  xcb_generic_error_t* raw_error = nullptr;
  PropertyReply reply(xcb_get_property_reply(connection, cookie, &raw_error));
  const Owned<xcb_generic_error_t> error(raw_error);
  if (!reply)
    return std::unexpected(PropertyFailure{Stage::Reply, reply_failure(connection, error.get())});
  return reply;
}

std::string_view value_bytes(const xcb_get_property_reply_t& reply) {
  return {static_cast<const char*>(xcb_get_property_value(&reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

// The first 32-bit item of a format-32 value.
std::optional<std::uint32_t> first_item32(const xcb_get_property_reply_t& reply) {
  const std::string_view bytes = value_bytes(reply);
  if (reply.format != 32 || bytes.size() < sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t item = 0;
  std::memcpy(&item, bytes.data(), sizeof item);
  return item;
}

// A text property asked for as UTF8_STRING. A property that is absent or
// stored under another type comes back empty, which is a valid (empty) text.
std::optional<std::string> utf8_property(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t utf8_string) {
  const auto reply = get_property(connection, window, property, utf8_string, kTitleLongLength);
  if (!reply) return std::nullopt;
  const std::string_view bytes = value_bytes(**reply);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string read_title(xcb_connection_t* connection, xcb_window_t window,
                       const std::array<xcb_atom_t, kAtomCount>& atoms) {
  if (auto title = utf8_property(connection, window, atoms[kNetWmName], atoms[kUtf8String]))
    return *title;
  if (auto title = utf8_property(connection, window, atoms[kWmName], atoms[kUtf8String]))
    return *title;
  return std::string(kUnknown);
}

std::string read_app_name(xcb_connection_t* connection, xcb_window_t window,
                          const std::array<xcb_atom_t, kAtomCount>& atoms) {
  const auto reply = get_property(connection, window, atoms[kNetWmPid], XCB_ATOM_CARDINAL, 1);
  if (!reply) return std::string(kUnknown);
  const std::optional<std::uint32_t> pid = first_item32(**reply);
  if (!pid) return std::string(kUnknown);
  return probe::read_process_name(fmt::format("/proc/{}/comm", *pid))
      .value_or(std::string(kUnknown));
}

std::expected<std::array<xcb_atom_t, kAtomCount>, std::string> intern_atoms(
    xcb_connection_t* connection) {
  // Every request goes out before the first reply is awaited, so the five
  // round trips overlap.
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kAtomNames[i].size()),
                                 kAtomNames[i].data());
    if (cookies[i].sequence == 0) return std::unexpected("Atom: " + send_failure(connection));
  }
  std::array<xcb_atom_t, kAtomCount> atoms{};
  for (std::size_t i = 0; i < kAtomCount; ++i) {
    xcb_generic_error_t* raw_error = nullptr;
    const Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookies[i], &raw_error));
    const Owned<xcb_generic_error_t> error(raw_error);
    if (!reply) return std::unexpected("Atom reply: " + reply_failure(connection, error.get()));
    atoms[i] = reply->atom;
  }
  return atoms;
}

std::optional<xcb_window_t> root_of_screen(xcb_connection_t* connection, int screen_number) {
  if (screen_number < 0) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem <= 0) return std::nullopt;
  return it.data->root;
}

}  // namespace

std::expected<ActiveWindow, std::string> get_active_window() {
  int screen_number = 0;
  const Connection connection(xcb_connect(nullptr, &screen_number));
  if (!connection)
    return std::unexpected("X11: " +
                           probe::connection_error_text(XCB_CONN_CLOSED_MEM_INSUFFICIENT));
  if (const int code = xcb_connection_has_error(connection.get()))
    return std::unexpected("X11: " + probe::connection_error_text(code));
  xcb_connection_t* const c = connection.get();

  const auto atoms = intern_atoms(c);
  if (!atoms) return std::unexpected(atoms.error());

  // xcb already refuses a screen number the server lacks; this keeps the
  // lookup safe whatever the library version.
  const std::optional<xcb_window_t> root = root_of_screen(c, screen_number);
  if (!root)
    return std::unexpected("X11: " + probe::connection_error_text(XCB_CONN_CLOSED_INVALID_SCREEN));

  const auto active = get_property(c, *root, (*atoms)[kNetActiveWindow], XCB_ATOM_WINDOW, 1);
  if (!active) {
    const char* prefix = active.error().stage == Stage::Send ? "Prop: " : "Reply: ";
    return std::unexpected(prefix + active.error().text);
  }
  const std::optional<std::uint32_t> window = first_item32(**active);
  if (!window || *window == 0) return std::unexpected("No active window (root or empty)");

  ActiveWindow result;
  result.window_title = read_title(c, *window, *atoms);
  result.app_name = read_app_name(c, *window, *atoms);

  if (probe::is_own_window(result.app_name, result.window_title, probe::own_program_stem()))
    return std::unexpected("Own window is foreground");
  return result;
}

}  // namespace lumivane::context
