/*
 * Queries and drives the windows of a test's X server over one XCB connection. Each query sends a
 * request and blocks on its reply, which Reply frees. A failed reply becomes an empty or absent
 * result rather than an error; only pixels() and server_time() throw. Atom names are interned
 * again on every use, and property() fetches one typed property for text_property, cardinal and
 * the list readers, which check format and length before reading. Windows are found by title
 * either among the root's children via top_levels, viewable and name, or in the window manager's
 * client list.
 */
#include "e2e/x_client.h"

#include <algorithm>
#include <stdexcept>

#include "e2e/waiting.h"

namespace lumivane::test {

// Weights sum to 1, so white 0xffffff gives 255 and pure red 0xff0000 gives 0.2126 * 255 ≈ 54.2.
double luminance(std::uint32_t rgb) {
  return 0.2126 * ((rgb >> 16) & 0xff) + 0.7152 * ((rgb >> 8) & 0xff) + 0.0722 * (rgb & 0xff);
}

// xcb_connect does not return null on failure; it returns an errored connection, hence the
// has_error check.
XClient::XClient(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  if (xcb_connection_has_error(connection_.get()) != 0)
    throw std::runtime_error("cannot connect to " + display);
  // Uses the first screen in the setup data.
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
}

// The X protocol lists children in bottom-to-top stacking order, so callers scanning this list
// meet the lowest window first.
std::vector<xcb_window_t> XClient::top_levels() {
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), root_), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  return {children, children + xcb_query_tree_children_length(tree.get())};
}

bool XClient::viewable(xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection_.get(), xcb_get_window_attributes(connection_.get(), window), nullptr));
  // A null reply, for example for a destroyed window, counts as not viewable.
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::string XClient::name(xcb_window_t window) {
  std::string title = text_property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
  // A missing property or one of another type yields no bytes, so both cases fall back to WM_NAME.
  return title.empty() ? text_property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : title;
}

std::optional<pid_t> XClient::owner(xcb_window_t window) {
  const auto reply = property(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  // The length is in bytes, so 4 means exactly one 32-bit CARDINAL.
  if (!reply || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
  return static_cast<pid_t>(
      *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())));
}

std::pair<std::string, std::string> XClient::wm_class(xcb_window_t window) {
  const std::string both = text_property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  // WM_CLASS holds two NUL-terminated texts, such as "lumivane\0Lumivane\0": end is 8, the class
  // is "Lumivane\0", and resize trims it to "Lumivane"; without a NUL the whole text is the
  // instance.
  const std::size_t end = both.find('\0');
  if (end == std::string::npos) return {both, {}};
  std::string klass = both.substr(end + 1);
  if (const std::size_t nul = klass.find('\0'); nul != std::string::npos) klass.resize(nul);
  return {both.substr(0, end), klass};
}

std::vector<std::string> XClient::wm_state(xcb_window_t window) {
  const auto reply = property(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
  // Each listed atom costs one more round trip in atom_name.
  if (!reply || reply->format != 32) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // Byte length over 4 gives the number of 32-bit atoms.
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  std::vector<std::string> states;
  for (std::size_t i = 0; i < count; ++i) states.push_back(atom_name(atoms[i]));
  return states;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> XClient::icon_size(xcb_window_t window) {
  const auto reply = property(window, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL);
  // The property starts with width and height, so at least 8 bytes are needed; a zero dimension is
  // treated as no icon.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 8)
    return std::nullopt;
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  if (values[0] == 0 || values[1] == 0) return std::nullopt;
  return std::pair{values[0], values[1]};
}

// `type` lets the same reader fetch WINDOW-typed values such as a holder window or the supporting
// window.
std::optional<std::uint32_t> XClient::cardinal(xcb_window_t window, std::string_view name,
                                               xcb_atom_t type) {
  const auto reply = property(window, atom(name), type);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<std::uint32_t> XClient::user_time(xcb_window_t window) {
  // The toolkit writes to the holder only where a window manager says it
  // reads it there; without one the time lands on the window itself.
  if (const auto holder = cardinal(window, "_NET_WM_USER_TIME_WINDOW", XCB_ATOM_WINDOW))
    if (const auto time = cardinal(*holder, "_NET_WM_USER_TIME", XCB_ATOM_CARDINAL)) return time;
  // Also reached when a holder is named but carries no time.
  return cardinal(window, "_NET_WM_USER_TIME", XCB_ATOM_CARDINAL);
}

bool XClient::window_manager_running() {
  // Checks only that the root property exists, not that the named window is alive.
  return cardinal(root_, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).has_value();
}

std::optional<xcb_window_t> XClient::managed_window(std::string_view title) {
  // property() reads at most 1024 32-bit entries; the first window whose name matches wins, each
  // name costing round trips.
  const auto reply = property(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  if (!reply || reply->format != 32) return std::nullopt;
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
  for (std::size_t i = 0; i < count; ++i)
    if (name(windows[i]) == title) return windows[i];
  return std::nullopt;
}

std::optional<XClient::Extents> XClient::frame_extents(xcb_window_t window) {
  const auto reply = property(window, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
  // Exactly four CARDINALs, in left, right, top, bottom order, matching Extents.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return Extents{static_cast<int>(sides[0]), static_cast<int>(sides[1]), static_cast<int>(sides[2]),
                 static_cast<int>(sides[3])};
}

std::uint32_t XClient::server_time() {
  xcb_connection_t* c = connection_.get();
  // The window is input-only, 1x1 at the root's origin, and selects only property changes, so its
  // notifications arrive on this connection.
  if (clock_window_ == 0) {
    clock_window_ = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, clock_window_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  }
  const xcb_atom_t stamp = atom("LUMIVANE_TEST_CLOCK");
  // Appending zero bytes leaves the value unchanged, but the server still reports a PropertyNotify
  // carrying its current time.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, clock_window_, stamp, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  xcb_flush(c);
  // Other events read here are discarded and lost to other readers of this connection.
  while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
    const CPtr<xcb_generic_event_t, free_block> event(raw);
    // The 0x7f mask clears the bit that marks events delivered through SendEvent.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (notify->window == clock_window_ && notify->atom == stamp) return notify->time;
  }
  // xcb_wait_for_event returns null only when the connection fails.
  throw std::runtime_error("the X connection broke while reading the server's time");
}

std::optional<xcb_window_t> XClient::wait_for_viewable_top_level(std::string_view title,
                                                                 std::chrono::milliseconds limit) {
  std::optional<xcb_window_t> window;
  // The lambda stores each attempt's result, so the value returned is whatever the last attempt
  // wait_until made found.
  wait_until(
      [&] {
        window = viewable_top_level(title);
        return window.has_value();
      },
      limit);
  return window;
}

// Returns the first match in bottom-to-top stacking order.
std::optional<xcb_window_t> XClient::viewable_top_level(std::string_view title) {
  for (const xcb_window_t window : top_levels())
    if (viewable(window) && name(window) == title) return window;
  return std::nullopt;
}

// Geometry gives the size inside the border, and translating (0,0) gives the origin on the root;
// these are two round trips in sequence.
std::optional<XClient::Frame> XClient::frame(xcb_window_t window) {
  xcb_connection_t* c = connection_.get();
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, root_, 0, 0), nullptr));
  if (!geometry || !origin) return std::nullopt;
  return Frame{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::pair<int, int> XClient::screen_size() {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
  return {screen->width_in_pixels, screen->height_in_pixels};
}

std::optional<XClient::Area> XClient::on_screen(xcb_window_t window) {
  const std::optional<Frame> placed = frame(window);
  if (!placed) return std::nullopt;
  const auto [screen_width, screen_height] = screen_size();
  // Example: frame x=-10, y=20, 100x800 on a 1024x768 screen gives left 10, top 0, right 100,
  // bottom 748, so Area{10, 0, 90, 748}.
  const int left = std::max(0, -placed->x);
  const int top = std::max(0, -placed->y);
  const int right = std::min(placed->width, screen_width - placed->x);
  const int bottom = std::min(placed->height, screen_height - placed->y);
  // A window wholly off screen clips to a zero or negative span and yields no Area.
  if (right <= left || bottom <= top) return std::nullopt;
  return Area{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
              static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)};
}

void XClient::request_close(xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  // XCB_CURRENT_TIME is zero, the protocol's "current time" value.
  event.data.data32[1] = XCB_CURRENT_TIME;
  // No event mask: the event goes to the client that created the window.
  xcb_send_event(connection_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  // Nothing waits for a reply here, so without the flush the request could stay in XCB's buffer.
  xcb_flush(connection_.get());
}

void XClient::focus(xcb_window_t window) {
  // With POINTER_ROOT as the revert mode, focus follows the pointer's root if this window goes
  // away.
  xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_flush(connection_.get());
}

std::vector<std::uint32_t> XClient::screen_pixels(std::int16_t x, std::int16_t y,
                                                  std::uint16_t width, std::uint16_t height) {
  return pixels(root_, x, y, width, height);
}

std::vector<std::uint32_t> XClient::pixels(xcb_window_t window, std::int16_t x, std::int16_t y,
                                           std::uint16_t width, std::uint16_t height) {
  const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      connection_.get(),
      xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, width, height, ~0u),
      nullptr));
  // An X error, for example a block off the screen, gives a null reply and so the throw.
  if (!image || image->depth != 24) throw std::runtime_error("no 24-bit image of the window");
  const std::uint8_t* data = xcb_get_image_data(image.get());
  const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
  std::vector<std::uint32_t> colours;
  // Example: bytes 0x10, 0x20, 0x30, 0x00 become 0x302010; a trailing partial group is dropped.
  for (std::size_t at = 0; at + 4 <= length; at += 4)  // B, G, R, pad
    colours.push_back(static_cast<std::uint32_t>(data[at + 2]) << 16 |
                      static_cast<std::uint32_t>(data[at + 1]) << 8 | data[at]);
  return colours;
}

xcb_atom_t XClient::atom(std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_.get(),
      xcb_intern_atom(connection_.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  // A failed request gives XCB_ATOM_NONE.
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string XClient::atom_name(xcb_atom_t atom) {
  const Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(
      connection_.get(), xcb_get_atom_name(connection_.get(), atom), nullptr));
  // A failed lookup, such as an unknown atom, gives an empty name.
  if (!reply) return {};
  return {xcb_get_atom_name_name(reply.get()),
          static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get()))};
}

XClient::Reply<xcb_get_property_reply_t> XClient::property(xcb_window_t window, xcb_atom_t name,
                                                           xcb_atom_t type) {
  return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
      connection_.get(), xcb_get_property(connection_.get(), 0, window, name, type, 0, 1024),
      nullptr));
}

std::string XClient::text_property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  const auto reply = property(window, name, type);
  // Only 8-bit data is text; embedded NULs are kept, which wm_class relies on.
  if (!reply || reply->format != 8) return {};
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return {bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

}  // namespace lumivane::test
