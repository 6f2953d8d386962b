// The webview module: the calling window's web view (one per window, labelled
// like its window) and its inspector.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <string>

#include "shell/modules/core_modules.h"
#include "shell/modules/module_table.h"
#include "shell/shell.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;

// The view's allocation inside its window, in physical pixels.
std::expected<GtkAllocation, std::string> allocation_of(ModuleCall& m, int& scale) {
  // If no window is found for this call, calling_window's error is passed on unchanged and `scale`
  // keeps whatever value the caller gave it.
  const auto window = calling_window(m);
  if (!window) return std::unexpected(window.error());
  GtkWidget* view = GTK_WIDGET((*window)->web_view());
  GtkAllocation allocation{};
  gtk_widget_get_allocation(view, &allocation);
  // The scale goes back through the out-parameter so that each caller can turn the allocation into
  // physical pixels. For example, an 800×600 allocation at scale 2 is answered as 1600×1200.
  scale = gtk_widget_get_scale_factor(view);
  return allocation;
}

// The caller sets scale to 1 first, but it is only read when the allocation succeeded.
commands::CommandAnswer webview_size(ModuleCall& m) {
  int scale = 1;
  const auto a = allocation_of(m, scale);
  if (!a) return std::unexpected(a.error());
  return Json{{"width", a->width * scale}, {"height", a->height * scale}};
}

commands::CommandAnswer webview_position(ModuleCall& m) {
  int scale = 1;
  const auto a = allocation_of(m, scale);
  if (!a) return std::unexpected(a.error());
  return Json{{"x", a->x * scale}, {"y", a->y * scale}};
}

// This needs no calling window. It lists one entry per window the shell holds, and both labels are
// the window's, because each window's single view carries its window's label.
commands::CommandAnswer get_all_webviews(ModuleCall& m) {
  Json views = Json::array();
  for (Window* window : m.shell.windows())
    views.push_back({{"windowLabel", window->label()}, {"label", window->label()}});
  return views;
}

commands::CommandAnswer internal_toggle_devtools(ModuleCall& m) {
  const auto window = calling_window(m);
  if (!window) return std::unexpected(window.error());
  // Refused before the inspector is touched, so a window configured without devtools never opens
  // it.
  if (!(*window)->config().devtools)
    return std::unexpected(std::string("the web inspector is disabled in this window"));
  WebKitWebInspector* inspector = webkit_web_view_get_inspector((*window)->web_view());
  // The inspector has a view of its own only while it is open.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return nullptr;
}

// The TableModule looks up each call's command name in this table.
const std::array kCommands = {
    ModuleCommand{"get_all_webviews", &get_all_webviews},
    ModuleCommand{"internal_toggle_devtools", &internal_toggle_devtools},
    ModuleCommand{"webview_position", &webview_position},
    ModuleCommand{"webview_size", &webview_size},
};

}  // namespace

std::unique_ptr<ShellModule> make_webview_module() {
  return std::make_unique<TableModule>("webview", kCommands);
}

}  // namespace lumivane::shell
