// The notification module: desktop notifications through libnotify.
//
// What the sixteen commands answer, since a desktop has no notion of some:
// - notify, show: show one notification; batch: show each of a list in turn.
// - is_permission_granted → true; request_permission, permission_state and
//   check_permissions → "granted": a desktop session asks no permission to
//   show notifications.
// - get_active, get_pending, list_channels → []: nothing is scheduled or kept
//   after it is shown, and desktops have no channels.
// - cancel, remove_active, create_channel, delete_channel,
//   register_action_types → null: with nothing kept and no channels there is
//   nothing to do, and succeeding keeps a page that calls them working.
// - register_listener → not supported: no action or close events are ever
//   delivered, so a listener would wait for nothing.
#include <fmt/format.h>
#include <libnotify/notify.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "commands/command_args.h"
#include "shell/gobject_ptr.h"
#include "shell/modules/module_table.h"
#include "shell/modules/program_modules.h"
#include "shell/shell.h"
#include "support/json_reader.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;

commands::CommandAnswer granted(ModuleCall&) { return "granted"; }
commands::CommandAnswer is_granted(ModuleCall&) { return true; }
commands::CommandAnswer nothing_kept(ModuleCall&) { return Json::array(); }
commands::CommandAnswer nothing_to_do(ModuleCall&) { return nullptr; }
commands::CommandAnswer no_events(ModuleCall& m) {
  return std::unexpected(
      fmt::format("{} is not supported: notifications deliver no action events here", m.call.name));
}

const std::array kCommands = {
    ModuleCommand{"is_permission_granted", &is_granted},
    ModuleCommand{"request_permission", &granted},
    ModuleCommand{"permission_state", &granted},
    ModuleCommand{"check_permissions", &granted},
    ModuleCommand{"get_active", &nothing_kept},
    ModuleCommand{"get_pending", &nothing_kept},
    ModuleCommand{"list_channels", &nothing_kept},
    ModuleCommand{"cancel", &nothing_to_do},
    ModuleCommand{"remove_active", &nothing_to_do},
    ModuleCommand{"create_channel", &nothing_to_do},
    ModuleCommand{"delete_channel", &nothing_to_do},
    ModuleCommand{"register_action_types", &nothing_to_do},
    ModuleCommand{"register_listener", &no_events},
};

// A text that may also be left out or given as null.
std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<NotificationRequest, std::string> read_request_record(const Json& value) {
  NotificationRequest request;
  std::optional<std::string> body;
  const json::FieldReader fields[] = {
      json::field("title", request.title, &json::read_string),
      json::field("body", body, &read_optional_text, true),
      json::field("icon", request.icon, &read_optional_text, true),
  };
  if (auto read = json::read_record(value, "Notification", fields); !read)
    return std::unexpected(read.error());
  request.body = body.value_or("");
  return request;
}

class NotificationModule final : public ShellModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "notification"; }

  void start(Shell& shell) override { notifier_.emplace(shell.context().config.product_name); }

  bool handle(std::string_view command, commands::CommandCall& call, Shell& shell,
              std::string_view window_label) override {
    if (command == "notify" || command == "show") {
      call.reply.send(show_one(call));
      return true;
    }
    if (command == "batch") {
      call.reply.send(show_batch(call));
      return true;
    }
    return table_.handle(command, call, shell, window_label);
  }

 private:
  commands::CommandAnswer show_one(const commands::CommandCall& call) {
    const auto request = read_notification_request(call.arguments, call.name);
    if (!request) return std::unexpected(request.error());
    return shown(*request);
  }

  // {notifications: [<notification>, …]}, shown in order until one fails.
  commands::CommandAnswer show_batch(const commands::CommandCall& call) {
    const auto list = commands::find_argument(call.arguments, call.name, "notifications");
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array())
      return std::unexpected(commands::invalid_args_error(
          "notifications", call.name, json::invalid_type(**list, "a sequence")));
    for (const Json& item : **list) {
      const auto request = read_request_record(item);
      if (!request)
        return std::unexpected(
            commands::invalid_args_error("notifications", call.name, request.error()));
      if (auto answer = shown(*request); !answer) return answer;
    }
    return nullptr;
  }

  commands::CommandAnswer shown(const NotificationRequest& request) {
    if (!notifier_) return std::unexpected(std::string("notifications are not set up yet"));
    if (auto result = notifier_->show(request); !result) return std::unexpected(result.error());
    return nullptr;
  }

  std::optional<Notifier> notifier_;  // from start(), named after the product
  TableModule table_{"notification", kCommands};
};

}  // namespace

std::expected<NotificationRequest, std::string> read_notification_request(
    const commands::CallArguments& arguments, std::string_view command) {
  const auto* json = std::get_if<Json>(&arguments);
  if (json == nullptr || !json->is_object() || json->contains("options")) {
    const auto options = commands::find_argument(arguments, command, "options");
    if (!options) return std::unexpected(options.error());
    auto request = read_request_record(**options);
    if (!request)
      return std::unexpected(commands::invalid_args_error("options", command, request.error()));
    return request;
  }
  // The flat shape: the keys of the options at the top level.
  auto request = read_request_record(*json);
  if (!request)
    return std::unexpected(
        fmt::format("invalid args for command `{}`: {}", command, request.error()));
  return request;
}

Notifier::~Notifier() {
  if (initialised_) notify_uninit();
}

std::expected<void, std::string> Notifier::show(const NotificationRequest& request) {
  // libnotify keeps one application name per process; a session another part
  // of the process set up is used as it is, and left for that part to end.
  if (!initialised_ && notify_is_initted() == FALSE) {
    if (notify_init(app_name_.c_str()) == FALSE)
      return std::unexpected(std::string("cannot set up desktop notifications"));
    initialised_ = true;
  }
  const auto notification = GObjectPtr<NotifyNotification>::adopt(notify_notification_new(
      request.title.c_str(), request.body.c_str(), request.icon ? request.icon->c_str() : nullptr));
  if (!notification) return std::unexpected(std::string("cannot create a notification"));

  GError* raw_error = nullptr;
  if (notify_notification_show(notification.get(), &raw_error) == FALSE) {
    const GErrorPtr error(raw_error);
    return std::unexpected(
        fmt::format("cannot show the notification: {}",
                    error ? error->message : "the notification service refused it"));
  }
  return {};
}

std::unique_ptr<ShellModule> make_notification_module() {
  return std::make_unique<NotificationModule>();
}

}  // namespace lumivane::shell
