#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shell/event_listeners.h"
#include "shell/gobject_ptr.h"
#include "shell/ipc_bridge.h"
#include "shell/ipc_message.h"
#include "shell/ipc_router.h"
#include "shell/modules/core_modules.h"
#include "shell/private_directories.h"
#include "shell/program_identity.h"
#include "shell/web_view.h"
#include "support/c_deleter.h"
#include "support/log.h"

namespace lumivane::shell {
namespace {

constexpr std::string_view kTarget = "lumivane_shell";

// WebKit's console messages on standard output: under automation (the
// WebDriver test reads them) or when LUMIVANE_WEBVIEW_CONSOLE asks for it.
bool console_to_stdout(bool automation) {
  const char* flag = std::getenv("LUMIVANE_WEBVIEW_CONSOLE");
  return automation || (flag != nullptr && *flag != '\0' && std::string_view(flag) != "0");
}

}  // namespace

// Members are declared in the reverse order of their teardown: the windows
// (and with them the views) go before the bridge, the router and the web
// context, the program's states only after all of them.
struct Shell::Impl {
  Shell* shell = nullptr;
  AppContext context;
  ShellOptions options;
  commands::StateRegistry states;
  std::vector<std::unique_ptr<ShellModule>> modules;
  std::function<void(Shell&)> setup;
  std::function<bool(commands::CommandCall&, Shell&)> invoke_handler;
  EventListeners listeners;
  GObjectPtr<WebKitWebContext> web_context;
  std::unique_ptr<IpcRouter> router;
  std::unique_ptr<IpcBridge> bridge;
  std::vector<std::unique_ptr<Window>> windows;
  CPtr<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(nullptr, FALSE)};
  std::optional<int> exit_code;
  GObjectPtr<WebKitAutomationSession> automation_session;
  // Below the windows, modules and states, so it goes before them (members
  // go in reverse order): its handlers call into the program with the shell.
  std::unique_ptr<TrayIcon> tray;
  // After the tray, so a later start's command line is no longer taken once
  // teardown begins.
  std::unique_ptr<PrimaryInstance> instance;
  ShellBuilder::LaterStart later_start;

  Impl(AppContext app, ShellOptions opts) : context(std::move(app)), options(opts) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (automation_session) g_signal_handlers_disconnect_by_data(automation_session.get(), this);
    if (web_context) g_signal_handlers_disconnect_by_data(web_context.get(), this);
  }

  [[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir() const {
    if (context.config.identifier.empty())
      return std::unexpected(std::string("the application has no identifier"));
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0')
      return std::unexpected(std::string("no user data directory"));
    return std::filesystem::path(base) / context.config.identifier;
  }

  Window* find_window(std::string_view label) {
    for (const auto& w : windows) {
      if (!w->destroyed() && w->label() == label) return w.get();
    }
    return nullptr;
  }

  void exit(int code) {
    if (!exit_code) exit_code = code;
    g_main_loop_quit(loop.get());
  }

  [[nodiscard]] bool has_module(std::string_view name) const {
    for (const auto& m : modules) {
      if (m->name() == name) return true;
    }
    return false;
  }

  bool handle_module(std::string_view module, std::string_view command, commands::CommandCall& call,
                     std::string_view window_label) {
    for (const auto& m : modules) {
      if (m->name() == module) return m->handle(command, call, *shell, window_label);
    }
    return false;
  }

  std::expected<void, std::string> start() {
    const auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    // Everything the program keeps lives here, the page's local storage
    // (which holds the signed-in token) included: owner-only on every start.
    keep_owner_only(*dir);
    web_context = create_web_context(context, *dir, options.automation);
    if (options.automation) {
      g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                       this);
    }

    const std::string invoke_key = make_invoke_key();
    router = std::make_unique<IpcRouter>(
        context.permissions, invoke_key,
        [this](std::string_view module, std::string_view command, commands::CommandCall& call,
               std::string_view label) { return handle_module(module, command, call, label); },
        [this](commands::CommandCall& call) {
          return invoke_handler && invoke_handler(call, *shell);
        });
    bridge = std::make_unique<IpcBridge>(*router, invoke_key);

    for (const WindowConfig& config : context.config.windows) {
      auto view = create_web_view(web_context.get(),
                                  {.devtools = config.devtools,
                                   .automation = options.automation,
                                   .console_to_stdout = console_to_stdout(options.automation)});
      bridge->attach(view.get(), config.label);
      if (options.automation)
        g_signal_connect(view.get(), "close", G_CALLBACK(on_view_closed), this);
      Window::Hooks hooks{
          .destroyed = [this](Window&) { on_window_destroyed(); },
          // The new document has its own callbacks; the old ones are gone.
          .document_started = [this](Window& w) { listeners.clear_window(w.label()); },
      };
      windows.push_back(std::make_unique<Window>(config, std::move(view), std::move(hooks)));
    }
    return {};
  }

  // First thing inside the loop: the pages' loads are started, then the
  // modules and the program's set-up run while WebKit launches its processes
  // and fetches the page (the set-up needs no page, and first paint waits on
  // those processes, not on the set-up). Page calls arrive through this same
  // loop, so none is handled before this callback, and with it the set-up,
  // has returned.
  static gboolean begin(gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    for (const auto& w : self->windows) {
      if (WebKitWebView* view = w->web_view()) {
        webkit_web_view_load_uri(view, page_address(w->config().url).c_str());
      }
    }
    for (const auto& m : self->modules) m->start(*self->shell);
    if (self->setup) self->setup(*self->shell);
    return G_SOURCE_REMOVE;
  }

  // A stop request from the session or the terminal ends the loop the way
  // exit() does, so what the shell owns (the tray's icon folder, the web
  // view's processes) is released; the status still tells the signal.
  static gboolean on_stop_signal(gpointer data) noexcept {
    const auto* stop = static_cast<const StopSignal*>(data);
    stop->impl->exit(128 + stop->signal);
    return G_SOURCE_CONTINUE;
  }
  struct StopSignal {
    Impl* impl;
    int signal;
  };

  int run_loop() {
    g_idle_add_full(G_PRIORITY_HIGH, &Impl::begin, this, nullptr);
    std::array<StopSignal, 3> stops{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}};
    std::vector<guint> sources;
    for (auto& stop : stops)
      sources.push_back(g_unix_signal_add(stop.signal, &Impl::on_stop_signal, &stop));
    g_main_loop_run(loop.get());
    for (const guint source : sources) g_source_remove(source);
    return exit_code.value_or(0);
  }

  // Another start in this session: the modules see its arguments (a link
  // among them), then the program answers the user who asked for it.
  void on_later_start(const LaterStartRequest& request) {
    log::info(kTarget, "a later start of the program handed over its command line");
    for (const auto& m : modules) m->later_start(*shell, request.args);
    if (later_start) later_start(*shell, request);
  }

  void on_window_destroyed() {
    for (const auto& w : windows) {
      if (!w->destroyed()) return;
    }
    exit(0);
  }

  static void on_view_closed(WebKitWebView* view, gpointer data) noexcept {
    // The WebDriver session closed its browsing context: the program ends.
    auto* self = static_cast<Impl*>(data);
    for (const auto& w : self->windows) {
      if (w->web_view() == view) w->destroy();
    }
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
    Window* main = static_cast<Impl*>(data)->find_window("main");
    return main != nullptr ? main->web_view() : nullptr;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const PackageInfo& package = self->context.package;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, package.name.c_str());
    webkit_application_info_set_version(info, package.version.major, package.version.minor,
                                        package.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    if (self->automation_session)
      g_signal_handlers_disconnect_by_data(self->automation_session.get(), self);
    self->automation_session = GObjectPtr<WebKitAutomationSession>::ref(session);
  }
};

// ---- Shell -----------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->shell = this; }

Shell::~Shell() = default;

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  for (const auto& delivery : impl_->listeners.deliveries(event, payload)) {
    Window* target = impl_->find_window(delivery.window_label);
    WebKitWebView* view = target != nullptr ? target->web_view() : nullptr;
    if (view == nullptr) continue;
    webkit_web_view_evaluate_javascript(view, delivery.script.c_str(),
                                        static_cast<gssize>(delivery.script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void Shell::exit(int code) { impl_->exit(code); }

const AppContext& Shell::context() const { return impl_->context; }

commands::StateRegistry& Shell::states() { return impl_->states; }

std::expected<std::filesystem::path, std::string> Shell::app_data_dir() const {
  return impl_->data_dir();
}

std::expected<std::filesystem::path, std::string> Shell::app_log_dir() const {
  auto dir = impl_->data_dir();
  if (!dir) return dir;
  return *dir / "logs";
}

Window* Shell::window(std::string_view label) { return impl_->find_window(label); }

std::vector<Window*> Shell::windows() {
  std::vector<Window*> open;
  for (const auto& w : impl_->windows) {
    if (!w->destroyed()) open.push_back(w.get());
  }
  return open;
}

EventListeners& Shell::event_listeners() { return impl_->listeners; }

std::expected<void, std::string> Shell::create_tray(TraySpec spec) {
  auto tray = TrayIcon::create(std::move(spec));
  if (!tray) return std::unexpected(tray.error());
  impl_->tray = std::move(*tray);
  return {};
}

// ---- ShellBuilder ----------------------------------------------------------

ShellBuilder::ShellBuilder() = default;
ShellBuilder::ShellBuilder(ShellBuilder&&) noexcept = default;
ShellBuilder& ShellBuilder::operator=(ShellBuilder&&) noexcept = default;
ShellBuilder::~ShellBuilder() = default;

ShellBuilder& ShellBuilder::plugin(std::unique_ptr<ShellModule> module) {
  modules_.push_back(std::move(module));
  return *this;
}

ShellBuilder& ShellBuilder::setup(std::function<void(Shell&)> callback) {
  setup_ = std::move(callback);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(
    std::function<bool(commands::CommandCall&, Shell&)> handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

ShellBuilder& ShellBuilder::instance(std::unique_ptr<PrimaryInstance> primary,
                                     LaterStart later_start) {
  instance_ = std::move(primary);
  later_start_ = std::move(later_start);
  return *this;
}

std::expected<int, std::string> ShellBuilder::run(AppContext context, ShellOptions options) {
  name_program(context);
  prepare_rendering_environment();
  if (gtk_init_check(nullptr, nullptr) == FALSE)
    return std::unexpected(std::string("cannot open the display"));
  set_window_identity(context);

  auto impl = std::make_unique<Shell::Impl>(std::move(context), options);
  impl->setup = std::move(setup_);
  impl->invoke_handler = std::move(invoke_handler_);
  for (auto& module : make_core_modules()) impl->modules.push_back(std::move(module));
  for (auto& module : modules_) {
    if (!module) continue;
    if (impl->has_module(module->name())) {
      log::warn(kTarget, "a module named " + std::string(module->name()) +
                             " is already registered; not used");
      continue;
    }
    impl->modules.push_back(std::move(module));
  }
  modules_.clear();

  Shell shell(std::move(impl));
  // Command lines arrive through the main loop, so never before begin() has
  // run the modules' start and the set-up step.
  if (instance_) {
    Shell::Impl* owner = shell.impl_.get();
    instance_->on_later_start(
        [owner](const LaterStartRequest& request) { owner->on_later_start(request); });
    shell.impl_->instance = std::move(instance_);
    shell.impl_->later_start = std::move(later_start_);
  }
  if (auto started = shell.impl_->start(); !started) return std::unexpected(started.error());
  return shell.impl_->run_loop();
}

}  // namespace lumivane::shell
