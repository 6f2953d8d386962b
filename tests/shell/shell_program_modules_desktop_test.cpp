// The program's modules against the real desktop services they use: libnotify
// talking to a notification service on a session bus of the test's own, and
// all six modules inside a running shell under Xvfb, answering every command
// their permission manifests name.
#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "shell/gobject_ptr.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "support/c_deleter.h"
#include "support/log.h"
#include "support/unique_fd.h"

// posix_spawnp below passes the process's current environment to dbus-daemon, including any
// variables the test has set by then.
extern char** environ;

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// How long a helper process may take to get going before the test gives up.
constexpr auto kStartLimit = std::chrono::seconds(10);

// Reads the whole file as bytes; a file that cannot be opened gives an empty string rather than an
// error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates any missing parent directories first, then replaces the file's contents.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// ---- a session bus of the test's own ---------------------------------------

// dbus-daemon with a configuration that activates no services, so nothing of
// the machine's desktop answers on it. DBUS_SESSION_BUS_ADDRESS names it
// while it lives.
class PrivateBus {
 public:
  // The daemon listens on a socket inside `dir` and accepts only EXTERNAL authentication. The
  // policy lets any client own any name and send to any destination. The configuration names no
  // service directory, so nothing is started on demand.
  explicit PrivateBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    write_file(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" +
            (dir / "bus").string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    // The daemon writes its address followed by a newline to the file descriptor named in
    // --print-address, and this pipe carries it back.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    ::fcntl(read_end.get(), F_SETFD, FD_CLOEXEC);  // the daemon inherits only the write end
    const std::string config_arg = "--config-file=" + config.string();
    const std::string print_arg = "--print-address=" + std::to_string(write_end.get());
    std::vector<char*> argv = {
        const_cast<char*>("dbus-daemon"),     const_cast<char*>(config_arg.c_str()),
        const_cast<char*>("--nofork"),        const_cast<char*>("--nopidfile"),
        const_cast<char*>(print_arg.c_str()), nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), environ);
    // Once the parent has closed its copy, the daemon holds the only write end, and a read returns
    // 0 if the daemon exits without printing.
    write_end.reset();  // so the read below ends if the daemon dies
    if (spawned != 0) throw std::runtime_error("cannot start dbus-daemon");
    std::string line;
    const auto deadline = Clock::now() + kStartLimit;
    // Polls in 100 ms slices until a full line arrives or kStartLimit passes. End of file or a
    // read error stops the loop early.
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd entry{read_end.get(), POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
      if (got <= 0) break;
      line.append(chunk, static_cast<std::size_t>(got));
    }
    // A constructor that throws never runs the destructor, so the daemon is stopped here by hand.
    if (line.find('\n') == std::string::npos) {
      stop();
      throw std::runtime_error("dbus-daemon printed no address");
    }
    // The address is the text before the first newline, e.g. "unix:path=…/bus,guid=…".
    address_ = line.substr(0, line.find('\n'));
    // env_ is set last and only once the address is known. The destructor body calls stop() before
    // members are destroyed, so the daemon is gone before this variable is put back.
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() { stop(); }

  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  // Sends SIGTERM and reaps the child. Setting pid_ to -1 makes a second call, or a call after a
  // failed spawn, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string address_;
  std::optional<test::ScopedEnv> env_;
};

// ---- a notification service ------------------------------------------------

constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
  </interface>
</node>)";

// org.freedesktop.Notifications on the given bus, served from a thread of its
// own (libnotify's calls are synchronous), keeping what it was asked to show.
class NotificationService {
 public:
  // The four string arguments of Notify that the tests check; replaces_id, actions, hints and
  // timeout are dropped.
  struct Shown {
    std::string app_name;
    std::string icon;
    std::string summary;
    std::string body;
    bool operator==(const Shown&) const = default;
    // Lets gmock print a Shown readably when ElementsAre fails.
    friend void PrintTo(const Shown& s, std::ostream* out) {
      *out << "{" << s.app_name << ", icon " << s.icon << ", " << s.summary << ", " << s.body
           << "}";
    }
  };

  // The constructor waits on the future until serve() reports the result of connecting,
  // registering and claiming the name. An empty string means it is serving; any other text is the
  // first GError. context_ and loop_ are declared before thread_, so they exist before the thread
  // starts.
  explicit NotificationService(std::string address)
      : address_(std::move(address)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    const std::string error = started.get();
    // On failure serve() returns without running the loop, so the join finishes at once.
    if (!error.empty()) {
      thread_.join();
      throw std::runtime_error("notification service: " + error);
    }
  }
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;
  ~NotificationService() {
    // Quitting through the loop's own context, so a quit cannot come before run.
    g_main_context_invoke(
        context_.get(),
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get());
    // The join waits for serve() to unregister the object and close its connection, which gives
    // the bus name up before the next test.
    thread_.join();
  }

  // Returns a copy under the lock, because on_call appends to shown_ on the service thread.
  [[nodiscard]] std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // Making context_ the thread default ties the new connection and its method dispatch to this
  // thread's loop. Each later step runs only if the one before it succeeded, so `raw` holds at
  // most the first error.
  void serve(std::promise<std::string>& ready) {
    g_main_context_push_thread_default(context_.get());
    GError* raw = nullptr;
    auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    const CPtr<GDBusNodeInfo, g_dbus_node_info_unref> node(
        connection ? g_dbus_node_info_new_for_xml(kNotificationsXml, &raw) : nullptr);
    static const GDBusInterfaceVTable kVTable = {
        &NotificationService::on_call, nullptr, nullptr, {}};
    const guint object =
        node ? g_dbus_connection_register_object(connection.get(), "/org/freedesktop/Notifications",
                                                 node->interfaces[0], &kVTable, this, nullptr, &raw)
             : 0;
    // The reply to RequestName is discarded without checking which ownership code it carried.
    if (object != 0) {
      GVariant* owned = g_dbus_connection_call_sync(
          connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4U /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
      if (owned != nullptr) g_variant_unref(owned);
    }
    const GErrorPtr error(raw);
    // Once ready is set, the constructor returns, either to go on or to throw.
    ready.set_value(error ? std::string(error->message) : std::string());
    // Runs until the destructor's quit. The object is unregistered and the connection closed on
    // this thread, which owns them.
    if (!error) g_main_loop_run(loop_.get());
    if (object != 0) g_dbus_connection_unregister_object(connection.get(), object);
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    g_main_context_pop_thread_default(context_.get());
  }

  // Runs on the service thread. The server information strings are fixed, and the only capability
  // offered is 'body'.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    const std::string_view name = method;
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "test", "lumivane", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(['body'],)"));
    } else if (name == "Notify") {
      const gchar* app = nullptr;
      const gchar* icon = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // The &s formats borrow strings from `parameters`, and those strings are only valid while it
      // lives. They are copied into std::string inside Shown before the call returns.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, &icon, &summary, &body,
                    nullptr, nullptr, nullptr);
      auto* service = static_cast<NotificationService*>(self);
      guint32 id = 0;
      {
        std::lock_guard lock(service->mutex_);
        service->shown_.push_back({app, icon, summary, body});
        // The id is the count after appending, so the first notification gets 1 and no reply
        // carries 0.
        id = static_cast<guint32>(service->shown_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      // CloseNotification, and any other method, gets an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::string address_;
  CPtr<GMainContext, g_main_context_unref> context_;
  CPtr<GMainLoop, g_main_loop_unref> loop_;
  std::thread thread_;
  // mutable so that shown(), which is const, can still lock it.
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

// ---- the suite -------------------------------------------------------------

// One bus for the whole process: GIO keeps the process's session connection
// once it is made, so every test must find the same bus behind it.
class ProgramModulesOnTheDesktop : public ::testing::Test {
 protected:
  // bus_ sets DBUS_SESSION_BUS_ADDRESS before g_bus_get_sync, so the process's shared session
  // connection is made to the private bus. A connection error is dropped here; each test asserts
  // session_ instead.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<test::TempDir>();
    bus_ = std::make_unique<PrivateBus>(dir_->path());
    // The shared connection would end the process when the bus goes away at
    // the end of the suite.
    GError* raw = nullptr;
    session_ =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    const GErrorPtr error(raw);
    if (session_) g_dbus_connection_set_exit_on_close(session_.get(), FALSE);
  }
  // The connection is released before the bus stops, and the directory holding the bus's socket is
  // removed last.
  static void TearDownTestSuite() {
    session_.reset();
    bus_.reset();
    dir_.reset();
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline std::unique_ptr<PrivateBus> bus_;
  static inline GObjectPtr<GDBusConnection> session_;
};

TEST_F(ProgramModulesOnTheDesktop, NotificationReachesTheSessionsNotificationService) {
  ASSERT_TRUE(session_) << "no session bus";
  // The service claims the notification name on the private bus before the Notifier sends
  // anything.
  const NotificationService service(bus_->address());
  Notifier notifier("LumiVane");
  // The third field becomes the icon, as the expected Shown below shows.
  const auto shown = notifier.show({"Session over", "Time for a break", "dialog-information"});
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_THAT(service.shown(),
              ElementsAre(NotificationService::Shown{"LumiVane", "dialog-information",
                                                     "Session over", "Time for a break"}));
}

// No service is created here, and the bus starts nothing on demand, so nothing owns the
// notification name when show() is called.
TEST_F(ProgramModulesOnTheDesktop, NoNotificationServiceIsAnErrorText) {
  ASSERT_TRUE(session_) << "no session bus";
  Notifier notifier("LumiVane");
  const auto shown = notifier.show({"Session over", "", std::nullopt});
  ASSERT_FALSE(shown.has_value());
  EXPECT_THAT(shown.error(), HasSubstr("cannot show the notification: "));
}

// ---- the modules in a running shell ----------------------------------------

// The commands a module's permission manifest names.
std::vector<std::string> manifest_commands(std::string_view module) {
  // Reads <module>.json from the permissions directory. at() throws if the "commands" array is
  // missing, which fails the set-up.
  const Json manifest = Json::parse(
      read_file(fs::path(LUMIVANE_TEST_PERMISSIONS_DIR) / (std::string(module) + ".json")));
  return manifest.at("commands").get<std::vector<std::string>>();
}

// Only these four commands get real arguments; every other command gets an empty object.
Json arguments_for(const std::string& full_name, const std::string& allowed_address) {
  if (full_name == "plugin:shell|open") return {{"path", allowed_address}, {"with", "ignored"}};
  if (full_name == "plugin:notification|notify")
    return {{"options", {{"title", "Session over"}, {"body", "Time for a break"}}}};
  if (full_name == "plugin:notification|show") return {{"title", "Flat"}, {"body", "shape"}};
  if (full_name == "plugin:notification|batch")
    return {{"notifications", Json::array({{{"title", "A"}}, {{"title", "B"}, {"body", "b"}}})}};
  return Json::object();
}

// A desktop handler for https addresses that only writes down what it got.
fs::path install_https_handler(const fs::path& data_home, const fs::path& config_home) {
  const fs::path opened = data_home / "opened.txt";
  const fs::path script = data_home / "opener.sh";
  // The script writes to a .part file and renames it into place, so once `opened` exists it
  // already holds the whole address.
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened.string() + ".part && mv " +
                         opened.string() + ".part " + opened.string() + "\n");
  // owner_all sets the execute bit, so the desktop entry can run the script.
  fs::permissions(script, fs::perms::owner_all);
  write_file(data_home / "applications" / "lumivane-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  // mimeapps.list in the XDG config home makes this entry the default https handler for the
  // environment the test sets up.
  write_file(config_home / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=lumivane-test-opener.desktop\n");
  return opened;
}

// What one command answers in the running shell: `value`, or when that is
// empty an error holding `error_part`.
struct ExpectedAnswer {
  std::string command;  // the full name, "plugin:<module>|<command>"
  // A set value means the command must succeed with exactly that JSON, and Json(nullptr) means
  // success with null. nullopt means it must fail with error_part in its text.
  std::optional<Json> value;
  std::string error_part;
};

ExpectedAnswer answers(std::string command, Json value) {
  return {std::move(command), std::move(value), {}};
}
ExpectedAnswer fails(std::string command, std::string error_part) {
  return {std::move(command), std::nullopt, std::move(error_part)};
}

// Commands of the manifests not listed here are only required to answer.
const std::vector<ExpectedAnswer>& expected_answers() {
  // Built on first use and kept for the rest of the run.
  static const std::vector<ExpectedAnswer> table = {
      fails("plugin:log|log", "not supported"),
      // URL opening goes to the desktop's https handler; running programs is not offered.
      answers("plugin:shell|open", nullptr),
      fails("plugin:shell|execute", "not supported"),
      fails("plugin:shell|spawn", "not supported"),
      fails("plugin:shell|kill", "not supported"),
      fails("plugin:shell|stdin_write", "not supported"),
      // The showing commands; what reached the service is checked on its own.
      answers("plugin:notification|notify", nullptr),
      answers("plugin:notification|show", nullptr),
      answers("plugin:notification|batch", nullptr),
      answers("plugin:notification|is_permission_granted", true),
      answers("plugin:notification|request_permission", "granted"),
      answers("plugin:notification|permission_state", "granted"),
      answers("plugin:notification|check_permissions", "granted"),
      answers("plugin:notification|get_active", Json::array()),
      answers("plugin:notification|get_pending", Json::array()),
      answers("plugin:notification|list_channels", Json::array()),
      fails("plugin:notification|register_listener", "not supported"),
      fails("plugin:process|restart", "not supported"),
      answers("plugin:process|exit", nullptr),
      fails("plugin:updater|check", "updates are not enabled in this build"),
      fails("plugin:updater|download", "updates are not enabled in this build"),
      fails("plugin:updater|install", "updates are not enabled in this build"),
      fails("plugin:updater|download_and_install", "updates are not enabled in this build"),
      answers("plugin:deep-link|get_current", Json::array({"lumivane://auth?state=1"})),
      fails("plugin:deep-link|register",
            "installing registers the scheme through the desktop entry"),
      fails("plugin:deep-link|unregister",
            "installing registers the scheme through the desktop entry"),
      fails("plugin:deep-link|is_registered",
            "installing registers the scheme through the desktop entry"),
  };
  return table;
}

// What one run of the shell with all six modules left behind.
struct ProgramRun {
  // Starts as an error, so a run that never stores a code reads as failed.
  std::expected<int, std::string> code = std::unexpected(std::string("not run"));
  // insert_or_assign keeps the last reply if a command answers twice.
  std::map<std::string, commands::CommandAnswer> answers;  // by full name
  std::vector<std::string> unanswered;                     // not taken, or taken without an answer
  std::vector<std::string> unknown_taken;                  // modules that took a command they lack
  // Left empty if the shell reports no log directory.
  fs::path log_file;
};

// Starts the shell with the six modules; its set-up logs a line, calls every
// command of each module's manifest (process|exit last, with code 7) and
// offers each module a command it does not have.
ProgramRun run_all_modules(const std::string& allowed_address) {
  // Raw pointers are taken before ownership moves into the builder, so set-up can still reach the
  // modules. The push order makes started[3] the process module.
  std::vector<std::unique_ptr<ShellModule>> modules;
  modules.push_back(make_log_module());
  modules.push_back(make_shell_open_module());
  modules.push_back(make_notification_module());
  modules.push_back(make_process_module());
  modules.push_back(make_updater_module());
  modules.push_back(make_deep_link_module("lumivane://auth?state=1"));
  std::vector<ShellModule*> started;
  ShellBuilder builder;
  for (auto& module : modules) {
    started.push_back(module.get());
    builder.plugin(std::move(module));
  }

  ProgramRun run;
  // A command counts as unanswered if the module declines it or if its reply has not run by the
  // time handle() returns. The reply captures `run` by reference, which outlives builder.run.
  auto call = [&run](Shell& shell, ShellModule& module, const std::string& command, Json args) {
    const std::string full = "plugin:" + std::string(module.name()) + "|" + command;
    commands::CommandCall c{.name = full,
                            .arguments = std::move(args),
                            .reply = commands::Reply([&run, full](commands::CommandAnswer a) {
                              run.answers.insert_or_assign(full, std::move(a));
                            })};
    if (!module.handle(command, c, shell, "main") || !run.answers.contains(full))
      run.unanswered.push_back(full);
  };
  // The set-up callback runs inside builder.run, while the shell is up.
  builder.setup([&](Shell& shell) {
    if (const auto dir = shell.app_log_dir()) run.log_file = *dir / "LumiVane.log";
    log::info("lumivane_lib", "set-up reached");
    for (ShellModule* module : started) {
      for (const std::string& command : manifest_commands(module->name())) {
        if (module->name() == "process" && command == "exit") continue;  // last, below
        call(shell, *module, command,
             arguments_for("plugin:" + std::string(module->name()) + "|" + command,
                           allowed_address));
      }
      // This call carries no reply, and any module that claims it is recorded in unknown_taken.
      commands::CommandCall stray;
      stray.name = "plugin:x|no_such_command";
      if (module->handle("no_such_command", stray, shell, "main"))
        run.unknown_taken.emplace_back(module->name());
    }
    // Runs last because exiting ends builder.run.
    call(shell, *started[3], "exit", Json{{"code", 7}});
  });

  // close_file makes the log's lines readable from the file once the run returns.
  run.code = builder.run(build_app_context(embedded_asset_table()));
  log::close_file();
  return run;
}

// The environment points HOME and the XDG directories into a temporary home, so the log directory,
// MIME defaults and cache stay inside it. NO_AT_BRIDGE=1 keeps GTK from looking for an
// accessibility bus.
TEST_F(ProgramModulesOnTheDesktop, ShellRunsAllSixModulesOverTheirManifestsAndExitsWithTheCode) {
  ASSERT_TRUE(session_) << "no session bus";
  const test::XvfbServer display;
  const test::TempDir home;
  const fs::path data_home = home / "data";
  const fs::path config_home = home / "config";
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"HOME", home.path().string()},
           {"XDG_DATA_HOME", data_home.string()},
           {"XDG_CONFIG_HOME", config_home.string()},
           {"XDG_CACHE_HOME", (home / "cache").string()},
           {"NO_AT_BRIDGE", "1"}})
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  // Installed before the shell starts, so shell|open finds this handler.
  const fs::path opened = install_https_handler(data_home, config_home);
  const std::string address = "https://accounts.lumivane.example/auth/desktop?state=x&port=1";
  // Must be serving before the run, so the three showing commands reach it.
  const NotificationService service(bus_->address());

  const ProgramRun run = run_all_modules(address);
  ASSERT_TRUE(run.code.has_value()) << run.code.error();
  EXPECT_EQ(*run.code, 7);
  EXPECT_THAT(run.unanswered, IsEmpty());
  EXPECT_THAT(run.unknown_taken, IsEmpty());

  for (const ExpectedAnswer& row : expected_answers()) {
    const auto found = run.answers.find(row.command);
    if (found == run.answers.end()) {
      ADD_FAILURE() << row.command << " got no answer";
      continue;
    }
    const commands::CommandAnswer& answer = found->second;
    if (row.value) {
      // A failure where a value was expected is shown as "(failed: …)", so the mismatch message
      // carries the error text.
      EXPECT_EQ(answer ? *answer : Json("(failed: " + answer.error() + ")"), *row.value)
          << row.command;
    } else {
      // A success where a failure was expected becomes "(succeeded)", which never contains an
      // error part.
      EXPECT_THAT(answer ? std::string("(succeeded)") : answer.error(), HasSubstr(row.error_part))
          << row.command;
    }
  }

  // Logging: the file sits in the log directory and got the program's lines.
  EXPECT_EQ(run.log_file,
            data_home / build_app_context({}).config.identifier / "logs" / "LumiVane.log");
  // The shell writes log lines as [target][LEVEL] message.
  EXPECT_THAT(read_file(run.log_file), HasSubstr("[lumivane_lib][INFO] set-up reached"));

  // Notifications: the three showing commands (in the manifest's order)
  // reached the service under the product's name.
  EXPECT_THAT(
      service.shown(),
      ElementsAre(NotificationService::Shown{"LumiVane", "", "A", ""},
                  NotificationService::Shown{"LumiVane", "", "B", "b"},
                  NotificationService::Shown{"LumiVane", "", "Session over", "Time for a break"},
                  NotificationService::Shown{"LumiVane", "", "Flat", "shape"}));

  // URL opening: the desktop's https handler got the address. The handler
  // runs on its own; wait for it to have written.
  const auto deadline = Clock::now() + kStartLimit;
  // Polls every 20 ms up to kStartLimit. The handler's rename means an existing file is already
  // complete.
  while (!fs::exists(opened) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(opened), address);
}

}  // namespace
}  // namespace lumivane::shell
