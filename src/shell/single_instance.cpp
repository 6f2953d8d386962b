#include "shell/single_instance.h"

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/gobject_ptr.h"
#include "support/c_deleter.h"

namespace lumivane::shell {

struct PrimaryInstance::Impl {
  GObjectPtr<GApplication> app;
  gulong command_line_signal = 0;
  Handler handler;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (app && command_line_signal != 0)
      g_signal_handler_disconnect(app.get(), command_line_signal);
  }

  // A later start's command line, delivered over the bus. The answer (the
  // status the later start ends with) is sent once the handler returns.
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    int argc = 0;
    CPtr<gchar*, g_strfreev> argv(g_application_command_line_get_arguments(line, &argc));
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv.get()[i]);
    if (self->handler) self->handler(args);
    return 0;
  }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PrimaryInstance::~PrimaryInstance() = default;

void PrimaryInstance::on_later_start(Handler handler) { impl_->handler = std::move(handler); }

// Builds the PrimaryInstance, whose constructor is private.
struct InstanceClaimer {
  static InstanceClaim claim(std::string_view identifier, std::span<const std::string> args) {
    const std::string id(identifier);
    if (g_application_id_is_valid(id.c_str()) == FALSE)
      return NoSessionInstance{"\"" + id + "\" is not a valid application identifier"};

    // Without a session bus GApplication quietly runs as a lone instance; the
    // bus is asked first so the caller learns why there is no name.
    GError* raw_error = nullptr;
    const auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!bus) {
      const CPtr<GError, g_error_free> error(raw_error);
      return NoSessionInstance{error ? error->message : "the session bus cannot be reached"};
    }

    auto impl = std::make_unique<PrimaryInstance::Impl>();
    impl->app = GObjectPtr<GApplication>::adopt(
        g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    GApplication* app = impl->app.get();
    // Connected before the name is taken, so no later start finds an owner
    // without a handler.
    impl->command_line_signal = g_signal_connect(
        app, "command-line", G_CALLBACK(&PrimaryInstance::Impl::on_command_line), impl.get());

    if (g_application_register(app, nullptr, &raw_error) == FALSE) {
      const CPtr<GError, g_error_free> error(raw_error);
      return NoSessionInstance{error ? error->message : "the name cannot be registered"};
    }
    if (g_application_get_dbus_connection(app) == nullptr)
      return NoSessionInstance{"the session bus cannot be reached"};
    if (g_application_get_is_remote(app) == FALSE)
      return std::unique_ptr<PrimaryInstance>(new PrimaryInstance(std::move(impl)));

    // GApplication forwards the command line to the owner and waits for its
    // answer; the owner runs nothing of this process.
    std::vector<std::string> copies(args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int status = g_application_run(app, static_cast<int>(copies.size()), argv.data());
    return HandedOver{status};
  }
};

InstanceClaim claim_instance(std::string_view identifier, std::span<const std::string> args) {
  return InstanceClaimer::claim(identifier, args);
}

}  // namespace lumivane::shell
