#pragma once
// The program's windows as a window manager sees them on the test's X
// server: the top-level windows, whether they are mapped, their titles and
// owners, their pixels and the screen's, the input focus, and the close
// button's message.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/surface_colour.h"
#include "support/c_deleter.h"

namespace lumivane::test {

// The page's surface colour as the X server's pixels show it, 0xRRGGBB.
inline constexpr std::uint32_t kPageSurface = (std::uint32_t{shell::kSurfaceColour.red} << 16) |
                                              (std::uint32_t{shell::kSurfaceColour.green} << 8) |
                                              shell::kSurfaceColour.blue;

// The brightness of a 0xRRGGBB colour, 0 to 255 (Rec. 709 weights).
double luminance(std::uint32_t rgb);

class XClient {
 public:
  // Throws when the display cannot be reached.
  explicit XClient(const std::string& display);

  std::vector<xcb_window_t> top_levels();
  bool viewable(xcb_window_t window);
  // _NET_WM_NAME, else WM_NAME; empty when the window has neither.
  std::string name(xcb_window_t window);
  // _NET_WM_PID, when the window names its process.
  std::optional<pid_t> owner(xcb_window_t window);
  // WM_CLASS: the instance and the class; empty texts when the window has none.
  std::pair<std::string, std::string> wm_class(xcb_window_t window);
  // _NET_WM_STATE: the names of the states the window asks for or has.
  std::vector<std::string> wm_state(xcb_window_t window);
  // The size of the first image of _NET_WM_ICON; none when the window has
  // no icon.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> icon_size(xcb_window_t window);
  // _NET_WM_USER_TIME of the window, read where the window keeps it: on the
  // window its _NET_WM_USER_TIME_WINDOW names, else on itself.
  std::optional<std::uint32_t> user_time(xcb_window_t window);
  // Whether a window manager runs: the root names its supporting window.
  bool window_manager_running();
  // The managed window titled `title` among the root's _NET_CLIENT_LIST (a
  // reparenting window manager puts it inside a frame of its own).
  std::optional<xcb_window_t> managed_window(std::string_view title);
  // _NET_FRAME_EXTENTS: what the window manager's frame adds on each side.
  struct Extents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
  };
  std::optional<Extents> frame_extents(xcb_window_t window);
  // The X server's time now (a property change on a window of this client's
  // own, and the time stamp of its notification).
  std::uint32_t server_time();

  // A mapped top-level window titled `title`, if there is one.
  std::optional<xcb_window_t> viewable_top_level(std::string_view title);
  // The same, waited for up to `limit`.
  std::optional<xcb_window_t> wait_for_viewable_top_level(std::string_view title,
                                                          std::chrono::milliseconds limit);

  // Where a window lies, in the root window's coordinates.
  struct Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  std::optional<Frame> frame(xcb_window_t window);
  // The screen's size in pixels.
  std::pair<int, int> screen_size();
  // The part of a window that lies on the screen, in the window's own
  // coordinates (a window may be taller than the test's screen, and a
  // pop-up may hang over its edge); none when no part of it does.
  struct Area {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
  };
  std::optional<Area> on_screen(xcb_window_t window);

  // What a window manager sends for the close button: WM_DELETE_WINDOW.
  void request_close(xcb_window_t window);
  // Gives the window the input focus, as clicking into it does.
  void focus(xcb_window_t window);

  // The 0xRRGGBB colours of a block of a window's pixels (24-bit visual, as
  // Xvfb's screen is); the block must lie on the screen. Throws otherwise.
  std::vector<std::uint32_t> pixels(xcb_window_t window, std::int16_t x, std::int16_t y,
                                    std::uint16_t width, std::uint16_t height);
  // The same for a block of the screen (the root window's pixels), in the
  // root window's coordinates: what is shown there, whichever window it is.
  std::vector<std::uint32_t> screen_pixels(std::int16_t x, std::int16_t y, std::uint16_t width,
                                           std::uint16_t height);

 private:
  template <class T>
  using Reply = CPtr<T, free_block>;

  xcb_atom_t atom(std::string_view name);
  std::string atom_name(xcb_atom_t atom);
  Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
  std::string text_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);

  std::optional<std::uint32_t> cardinal(xcb_window_t window, std::string_view name,
                                        xcb_atom_t type);

  CPtr<xcb_connection_t, xcb_disconnect> connection_;
  xcb_window_t root_ = 0;
  xcb_window_t clock_window_ = 0;  // for server_time(), made on first use
};

}  // namespace lumivane::test
