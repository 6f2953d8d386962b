#include "shell/web_view.h"

#include <EGL/egl.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/ipc_message.h"
#include "shell/navigation_policy.h"
#include "shell/private_directories.h"
#include "shell/surface_colour.h"
#include "shell/uri_scheme.h"
#include "support/log.h"
#include "support/text.h"

namespace lumivane::shell {
namespace {

constexpr std::string_view kTarget = "lumivane_shell";

// Accelerated compositing. WebKit itself reads WEBKIT_DISABLE_COMPOSITING_MODE
// from the environment; when this is true the shell sets it (unless the
// environment already says otherwise), trading smoother scrolling and
// animation for a smaller memory footprint and no GL at all. Measured with
// our page under Xvfb (bench/shell_startup.sh, DMA-BUF renderer off): first
// paint ~750 ms and ~207 MiB PSS for the program and its WebKit processes
// either way, so WebKit's own default stays.
constexpr bool kDisableCompositing = false;

void launch_finished(GObject*, GAsyncResult* result, gpointer uri) noexcept {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &raw) == FALSE) {
    GErrorPtr error(raw);
    // The address is the page's and the handler's message may quote it.
    log::warn(kTarget,
              failure_log_line("cannot open", static_cast<const char*>(uri), error->message));
  }
  g_free(uri);
}

void open_with_desktop(const char* uri) {
  // Asynchronous: finding and starting the handler must not hold up the window.
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, launch_finished, g_strdup(uri));
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses keep WebKit's own handling
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const NavigationRequest request{
      .uri = uri != nullptr ? uri : "",
      .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
      .link_clicked = webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) == TRUE,
  };
  switch (decide_navigation(request)) {
    case NavigationVerdict::Use:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_with_desktop(uri);
      break;
  }
  return TRUE;
}

// The window's process draws nothing with GL: WebKit's web process renders
// the page and hands finished frames over (the shared-memory path chosen
// below). Yet GDK probes GLX when it opens the display and WebKit opens an
// EGL display when it starts its web process, and on a machine without a
// GPU either maps mesa's software rasteriser with LLVM: 22 MiB of PSS in
// this process for nothing. GDK is told not to use GL; for EGL, the vendor
// library (libglvnd) reads its list of drivers once, at the first EGL call
// of the process, so that call is made here with an empty list, and the
// environment is put back at once so that the web process, started later
// with it, finds its driver as before.
void keep_window_process_off_gl() {
  setenv("GDK_GL", "disable", 0);
  static constexpr const char* kVendorList = "__EGL_VENDOR_LIBRARY_FILENAMES";
  const char* given = std::getenv(kVendorList);
  const std::optional<std::string> saved =
      given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  setenv(kVendorList, "/dev/null", 1);
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (saved)
    setenv(kVendorList, saved->c_str(), 1);
  else
    unsetenv(kVendorList);
}

}  // namespace

void prepare_rendering_environment() {
  // The DMA-BUF renderer gave the slowest first paint (~1050 ms against
  // ~750 ms) and the most memory (~256 MiB PSS against ~207 MiB) on a
  // software-rendered X server; the shared-memory path is used unless the
  // environment asks otherwise.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (kDisableCompositing) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  keep_window_process_off_gl();
}

GObjectPtr<WebKitWebContext> create_web_context(const AppContext& app,
                                                const std::filesystem::path& data_dir,
                                                bool automation) {
  // Persistent, not ephemeral: the page keeps its local storage across runs.
  // The cache sits beside it so that separate data directories (tests, other
  // users) never share WebKit's files.
  const std::string base = (data_dir / "webview").string();
  const std::string cache = (data_dir / "webview-cache").string();
  // The local storage holds the signed-in token: no other user may read it.
  keep_owner_only(base);
  keep_owner_only(cache);
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", base.c_str(),
                   "base-cache-directory", cache.c_str(), nullptr)));
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // One local page and no browsing: the smallest cache model fits.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context.get(), app);
  if (automation) webkit_web_context_set_automation_allowed(context.get(), TRUE);
  return context;
}

GObjectPtr<WebKitWebView> create_web_view(WebKitWebContext* context,
                                          const WebViewOptions& options) {
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.devtools ? TRUE : FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings.get(), options.console_to_stdout ? TRUE : FALSE);

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The view starts with a floating reference; sink it so this owner holds it.
  auto view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                   "user-content-manager", content.get(), "is-controlled-by-automation",
                   options.automation ? TRUE : FALSE, nullptr))));
  g_signal_connect(view.get(), "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // Until the page's own style applies, the view shows this colour instead
  // of white; set before anything loads, so even the first frame has it.
  const GdkRGBA surface{kSurfaceColour.red / 255.0, kSurfaceColour.green / 255.0,
                        kSurfaceColour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view.get(), &surface);
  return view;
}

std::string page_address(std::string_view window_url) {
  std::string address = std::string(kAppOrigin) + "/";
  address += window_url.starts_with('/') ? window_url.substr(1) : window_url;
  return address;
}

}  // namespace lumivane::shell
