// lumivane-ipc --data-dir DIR [--timing]: the program's set-up and command
// dispatcher without a window, driven one call per line.
//
// Each line of standard input is one call:
//   {"cmd": "set_volume", "args": {"volume": 0.1}}   (no "args": an empty object)
//   {"cmd": "get_status", "bytes": true}             (a byte payload instead of JSON)
// Each call gives one line on standard output, after a line for every event
// the command emitted:
//   {"event": NAME, "payload": VALUE}
//   {"ok": VALUE} | {"err": TEXT} | {"unhandled": NAME}
// A line that is no such call is answered {"err": "harness: …"}. The log goes
// to standard error, so standard output holds only these lines. The program
// ends with status 0 at the end of its input.
//
// With --timing every answer line also carries "ns": the nanoseconds that
// dispatch_command took for it, for benchmarks that want the figure per call
// without the cost of the pipe and the reader.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/app_handle.h"
#include "commands/command_args.h"
#include "commands/command_call.h"
#include "commands/core_setup.h"
#include "commands/dispatcher.h"
#include "commands/state_registry.h"
#include "support/json_reader.h"
#include "support/log.h"

namespace {

using lumivane::commands::CallArguments;
using Json = nlohmann::ordered_json;

// One line, flushed at once: the reader waits for it before sending more.
void write_line(const Json& line) {
  // Texts from the probe need not be UTF-8; they must not end the harness.
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The application as the commands see it, with no window: events become
// output lines, exit ends the input loop.
class LineApp final : public lumivane::commands::AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    write_line(Json{{"event", event}, {"payload", payload}});
  }
  void exit(int code) override { exit_code = code; }
  lumivane::commands::WindowHandle* get_window(std::string_view) override { return nullptr; }

  std::optional<int> exit_code;
};

struct Request {
  std::string name;
  CallArguments arguments = Json::object();
};

std::expected<Request, std::string> parse_request(std::string_view line) {
  auto parsed = lumivane::json::parse_rejecting_duplicates(line);
  if (!parsed) return std::unexpected("harness: not JSON: " + parsed.error());
  if (!parsed->is_object())
    return std::unexpected(std::string("harness: a call must be a JSON object"));

  Request request;
  const auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string())
    return std::unexpected(std::string(R"(harness: a call needs "cmd" with a string)"));
  request.name = cmd->get<std::string>();

  for (const auto& [key, value] : parsed->items()) {
    // Refused rather than ignored, so a misspelt member cannot pass for a
    // call without arguments.
    if (key != "cmd" && key != "args" && key != "bytes")
      return std::unexpected(fmt::format(R"(harness: unknown member "{}")", key));
  }
  const auto args = parsed->find("args");
  const auto bytes = parsed->find("bytes");
  if (bytes != parsed->end()) {
    if (*bytes != Json(true))
      return std::unexpected(std::string(R"(harness: "bytes" must be true)"));
    if (args != parsed->end())
      return std::unexpected(std::string(R"(harness: a call has "args" or "bytes", not both)"));
    request.arguments = lumivane::commands::BytePayload{};
  } else if (args != parsed->end()) {
    // Moved, not copied: a copy recurses once per level of nesting, which
    // deeply nested arguments turn into a stack overflow. (Destroying them
    // does not recurse.)
    request.arguments = std::move(*args);
  }
  return request;
}

void handle_line(std::string_view line, lumivane::commands::StateRegistry& registry, LineApp& app,
                 bool timing) {
  auto request = parse_request(line);
  if (!request) {
    write_line(Json{{"err", request.error()}});
    return;
  }

  std::optional<lumivane::commands::CommandAnswer> answer;
  lumivane::commands::CommandCall call{
      request->name, std::move(request->arguments),
      lumivane::commands::Reply(
          [&answer](lumivane::commands::CommandAnswer a) { answer = std::move(a); })};
  const auto start = std::chrono::steady_clock::now();
  const bool handled = lumivane::commands::dispatch_command(call, registry, app);
  const auto took = std::chrono::steady_clock::now() - start;

  Json reply;
  if (!handled) {
    reply = Json{{"unhandled", request->name}};
  } else if (!answer) {
    reply = Json{{"err", "harness: the command was handled but not answered"}};
  } else if (answer->has_value()) {
    reply = Json{{"ok", **answer}};
  } else {
    reply = Json{{"err", answer->error()}};
  }
  if (timing) reply["ns"] = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  write_line(reply);
}

}  // namespace

int main(int argc, char** argv) {
  const bool timing = argc == 4 && std::string_view(argv[3]) == "--timing";
  if ((argc != 3 && !timing) || std::string_view(argv[1]) != "--data-dir") {
    std::fprintf(stderr, "usage: %s --data-dir DIR [--timing]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data_dir = argv[2];

  lumivane::log::use_stderr();
  lumivane::commands::log_audio_probe();
  lumivane::commands::StateRegistry registry;
  if (const auto ready = lumivane::commands::setup_core_states(registry, data_dir); !ready) {
    std::fprintf(stderr, "Failed to initialize storage: %s\n", ready.error().c_str());
    return 1;
  }

  LineApp app;
  std::string line;
  while (!app.exit_code && std::getline(std::cin, line)) handle_line(line, registry, app, timing);
  return app.exit_code.value_or(0);
}
