#pragma once
// The web context shared by the shell's views and the views themselves: the
// rendering environment, persistent website data, the program's URL scheme,
// view settings and the navigation policy.
//
// Threading: main thread only.

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app_context.h"
#include "shell/gobject_ptr.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace lumivane::shell {

// Sets WebKit's rendering switches that the shell chooses, leaving any the
// environment already sets as they are. Call before the first view exists.
void prepare_rendering_environment();

// A context whose website data (the page's local storage among it) lives
// under `data_dir`, with the program's scheme registered and served from
// `app`, which must outlive the context. With `automation`, a WebDriver
// session may drive it.
GObjectPtr<WebKitWebContext> create_web_context(const AppContext& app,
                                                const std::filesystem::path& data_dir,
                                                bool automation);

struct WebViewOptions {
  bool devtools = false;
  bool automation = false;  // constructed as controlled by automation
  bool console_to_stdout = false;
};

// A view of `context` with its own content manager and the navigation policy
// attached; it loads nothing yet.
GObjectPtr<WebKitWebView> create_web_view(WebKitWebContext* context, const WebViewOptions& options);

// The address of a window's page: "app://localhost/" + its url.
std::string page_address(std::string_view window_url);

}  // namespace lumivane::shell
