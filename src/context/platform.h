#pragma once
// The active-window probe: which application owns the foreground window and
// what that window's title is, read from the X server (EWMH properties, with
// WM_NAME as the title's fallback) and from /proc.
//
// Threading: main thread; every call opens and closes a connection of its
// own, and nothing (connection, atoms, names) is kept between calls. A call
// blocks until the X server has answered; there is no time-out.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::context {

struct ActiveWindow {
  std::string app_name;      // process name of the window's owner, or "Unknown"
  std::string window_title;  // may be empty; "Unknown" when unreadable

  friend bool operator==(const ActiveWindow&, const ActiveWindow&) = default;
};

// The foreground window of the display named by DISPLAY, or why it cannot be
// told: "X11: …", "Atom: …", "Atom reply: …", "Prop: …", "Reply: …",
// "No active window (root or empty)" or "Own window is foreground". Problems
// with the title or the process name alone are no failure; they give
// "Unknown" for that value.
std::expected<ActiveWindow, std::string> get_active_window();

// The pieces of the probe that need no X server, exposed for tests.
namespace probe {

// Text for a code of xcb_connection_has_error (XCB_CONN_ERROR, …).
std::string connection_error_text(int code);

// "X error 3 (BadWindow)" for a core protocol error code; extension codes
// have no name here and show only the number.
std::string x_error_text(std::uint8_t error_code);

// The file name without its last extension, as std::filesystem::path::stem
// sees it: "a.b.c" → "a.b", ".bashrc" → ".bashrc". Empty when the path has
// no file name.
std::string path_stem(const std::filesystem::path& path);

// The lower-cased stem of this program's executable (/proc/self/exe), or the
// empty text when it cannot be determined.
std::string own_program_stem();

// Whether a window with this application name and title is this program's
// own: either of them, lower-cased, equals `own_stem` (already lower-case).
bool is_own_window(std::string_view app_name, std::string_view title, std::string_view own_stem);

// The whole of a process-name file (/proc/{pid}/comm), trimmed of Unicode
// white space at both ends; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_process_name(const std::filesystem::path& comm_file);

}  // namespace probe
}  // namespace lumivane::context
