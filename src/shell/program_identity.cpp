#include "shell/program_identity.h"

#include <gtk/gtk.h>

#include <cstddef>

#include "shell/gobject_ptr.h"

namespace lumivane::shell {
namespace {

void set_default_icon(const WindowIcon& icon) {
  const auto stride = static_cast<std::size_t>(icon.width) * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != stride * icon.height) return;
  // The pixbuf keeps its own copy: 4 KiB, and it frees the record from
  // having to outlive every toolkit reference to the icon.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(stride)));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace

void name_program(const AppContext& context) {
  if (!context.package.crate_name.empty()) g_set_prgname(context.package.crate_name.c_str());
  if (!context.config.product_name.empty())
    g_set_application_name(context.config.product_name.c_str());
}

void set_window_identity(const AppContext& context) {
  if (!context.config.identifier.empty()) gdk_set_program_class(context.config.identifier.c_str());
  set_default_icon(context.default_window_icon);
}

}  // namespace lumivane::shell
