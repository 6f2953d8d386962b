#include "shell/single_instance.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/gobject_ptr.h"
#include "support/c_deleter.h"

namespace lumivane::shell {
namespace {

// The keys of the platform data a later start sends with its command line.
// The startup id goes under the key GTK's own applications use for it.
constexpr const char* kStartupIdKey = "desktop-startup-id";
constexpr const char* kLaunchTimeKey = "launch-time";
constexpr const char* kCwdKey = "cwd";

// A cancellable that cancels itself once `limit` has passed, unless it goes
// first. The blocking calls of the hand-over take it, so together they wait
// no longer than the limit.
class DeadlineCancellable {
 public:
  explicit DeadlineCancellable(std::chrono::milliseconds limit)
      : cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())), timer_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; }))
            g_cancellable_cancel(cancellable_.get());
        }) {}
  DeadlineCancellable(const DeadlineCancellable&) = delete;
  DeadlineCancellable& operator=(const DeadlineCancellable&) = delete;
  ~DeadlineCancellable() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    timer_.join();
  }

  [[nodiscard]] GCancellable* get() const { return cancellable_.get(); }
  [[nodiscard]] bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread timer_;  // last: it uses the members above
};

// The object path GApplication serves an identifier under: dots become
// slashes, dashes underscores.
std::string object_path_of(const std::string& identifier) {
  std::string path = "/";
  for (const char c : identifier) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// This start's platform data: its working directory (as GApplication sends
// it), the launcher's startup id when it has one, and its launch time.
GVariant* platform_data() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const CPtr<gchar, g_free> cwd(g_get_current_dir());
  g_variant_builder_add(&builder, "{sv}", kCwdKey, g_variant_new_bytestring(cwd.get()));
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID"); id != nullptr && *id != '\0')
    g_variant_builder_add(&builder, "{sv}", kStartupIdKey, g_variant_new_string(id));
  g_variant_builder_add(&builder, "{sv}", kLaunchTimeKey, g_variant_new_int64(g_get_real_time()));
  return g_variant_builder_end(&builder);
}

LaterStartRequest request_of(GApplicationCommandLine* line) {
  LaterStartRequest request;
  int argc = 0;
  CPtr<gchar*, g_strfreev> argv(g_application_command_line_get_arguments(line, &argc));
  request.args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) request.args.emplace_back(argv.get()[i]);
  const CPtr<GVariant, g_variant_unref> data(g_application_command_line_get_platform_data(line));
  if (!data) return request;
  const gchar* id = nullptr;
  if (g_variant_lookup(data.get(), kStartupIdKey, "&s", &id) == TRUE) request.startup_id = id;
  gint64 launched = 0;
  if (g_variant_lookup(data.get(), kLaunchTimeKey, "x", &launched) == TRUE)
    request.launch_time_us = launched;
  return request;
}

// Hands the command line to the owner of the name: the call GApplication
// makes for g_application_run in a later start, with the wait bounded by
// `deadline`. The owner's answer is the status to end with.
InstanceClaim hand_over(GDBusConnection* bus, const std::string& identifier,
                        std::span<const std::string> args, const DeadlineCancellable& deadline) {
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  GError* raw_error = nullptr;
  const CPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus, identifier.c_str(), object_path_of(identifier).c_str(), "org.gtk.Application",
      "CommandLine",
      g_variant_new("(o^aay@a{sv})", "/org/gtk/Application/CommandLine", argv.data(),
                    platform_data()),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.get(), &raw_error));
  const CPtr<GError, g_error_free> error(raw_error);
  if (!reply) {
    if (deadline.expired()) return HandOverFailed{true, "no answer"};
    return HandOverFailed{false, error ? error->message : "the call failed"};
  }
  int status = 0;
  g_variant_get(reply.get(), "(i)", &status);
  return HandedOver{status};
}

}  // namespace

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
    const LaterStartRequest request = request_of(line);
    if (self->handler) self->handler(request);
    return 0;
  }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PrimaryInstance::~PrimaryInstance() = default;

void PrimaryInstance::on_later_start(Handler handler) { impl_->handler = std::move(handler); }

// Builds the PrimaryInstance, whose constructor is private.
struct InstanceClaimer {
  static InstanceClaim claim(std::string_view identifier, std::span<const std::string> args,
                             std::chrono::milliseconds limit) {
    const std::string id(identifier);
    if (g_application_id_is_valid(id.c_str()) == FALSE)
      return NoSessionInstance{"\"" + id + "\" is not a valid application identifier"};

    // One deadline bounds the whole claim: the connection (a stopped bus
    // daemon never answers its handshake), the registration and the
    // hand-over.
    const DeadlineCancellable deadline(limit);

    // Without a session bus GApplication quietly runs as a lone instance; the
    // bus is asked first so the caller learns why there is no name.
    GError* raw_error = nullptr;
    const auto bus = GObjectPtr<GDBusConnection>::adopt(
        g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &raw_error));
    if (!bus) {
      const CPtr<GError, g_error_free> error(raw_error);
      if (deadline.expired()) return SessionBusUnanswered{};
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

    // Registering as a later start asks the owner for its actions, which
    // waits on the owner as the hand-over does.
    if (g_application_register(app, deadline.get(), &raw_error) == FALSE) {
      const CPtr<GError, g_error_free> error(raw_error);
      if (deadline.expired()) return HandOverFailed{true, "no answer"};
      return NoSessionInstance{error ? error->message : "the name cannot be registered"};
    }
    if (g_application_get_dbus_connection(app) == nullptr)
      return NoSessionInstance{"the session bus cannot be reached"};
    if (g_application_get_is_remote(app) == FALSE)
      return std::unique_ptr<PrimaryInstance>(new PrimaryInstance(std::move(impl)));

    // The owner runs nothing of this process; it answers with the status.
    return hand_over(bus.get(), id, args, deadline);
  }
};

InstanceClaim claim_instance(std::string_view identifier, std::span<const std::string> args,
                             std::chrono::milliseconds limit) {
  return InstanceClaimer::claim(identifier, args, limit);
}

}  // namespace lumivane::shell
