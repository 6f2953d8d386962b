/*
 * Routes one IPC call to its command. dispatch_command finds the row whose name equals the call's,
 * and that row's runner first reads the argument keys in order, then looks up the shared states in
 * order, then invokes the command. It turns the command's result into the JSON or error text of
 * the single answer. The first failure at any step becomes the answer, and no later step runs. The
 * table is built once; each row's glue is fixed at compile time by the keys, the state list and
 * the call handed to row().
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "audio/audio_state.h"
#include "commands/auth_commands.h"
#include "commands/command_args.h"
#include "commands/context_commands.h"
#include "commands/data_commands.h"
#include "commands/playback_commands.h"
#include "commands/safety_commands.h"
#include "commands/safety_state.h"
#include "context/context_types.h"
#include "storage/storage_state.h"
#include "support/f32_text.h"

namespace lumivane::commands {
namespace {

using audio::AudioState;
using context::ContextState;
using storage::StorageState;
using Json = nlohmann::ordered_json;

// What a command may receive besides its arguments and states. A command's
// call takes it as its first parameter only when it needs it.
struct CommandEnv {
  // Both members refer to dispatch_command's parameters and last only for that one call.
  AppHandle& app;
  const Clock& clock;
};

// --- Shared states ---------------------------------------------------------

// The parameter name under which commands receive a state, for the error
// about a state that was never registered. A state type without one does
// not compile into the table (see look_up).
template <class T>
constexpr std::string_view state_param{};
// Each specialization names one state type. A type listed in a row's states<> but not named here
// keeps the primary template's empty view, and the build stops at look_up's static_assert.
template <>
constexpr std::string_view state_param<storage::StorageState> = "storage";
template <>
constexpr std::string_view state_param<AudioState> = "audio";
template <>
constexpr std::string_view state_param<ContextState> = "context";
template <>
constexpr std::string_view state_param<SafetyState> = "safety";
template <>
constexpr std::string_view state_param<AuthTokenState> = "auth";
template <>
constexpr std::string_view state_param<AuthServerSlot> = "server";

// An empty tag that carries a row's state types to row() as their own deducible pack, apart from
// the argument types.
template <class... States>
struct StateList {};
// The states of a row, in the order they are looked up.
template <class... States>
constexpr StateList<States...> states{};

// Example: with no SafetyState registered, get_session_info is answered "state `safety` is not
// managed for command `get_session_info`".
std::string unmanaged_state_error(std::string_view param, std::string_view command) {
  return fmt::format("state `{}` is not managed for command `{}`", param, command);
}

// --- Results ---------------------------------------------------------------

template <class T>
constexpr bool is_optional = false;
template <class T>
constexpr bool is_optional<std::optional<T>> = true;
template <class T>
constexpr bool is_vector = false;
template <class T>
constexpr bool is_vector<std::vector<T>> = true;
template <class T>
constexpr bool is_expected = false;
template <class T>
constexpr bool is_expected<std::expected<T, std::string>> = true;

// A command's result as the page receives it.
template <class T>
Json to_result(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, float>) {
    return f32_json(value);
  } else if constexpr (std::is_integral_v<T>) {
    return value;
  } else if constexpr (is_optional<T>) {
    // An empty optional becomes JSON null; for example, poll_auth_server answers null before a
    // token arrives and the token string once it does.
    return value ? to_result(*value) : Json(nullptr);
  } else if constexpr (is_vector<T>) {
    Json list = Json::array();
    // Each element is converted by these same rules, so a vector of records becomes an array of
    // whatever each record's to_json gives.
    for (const auto& item : value) list.push_back(to_result(item));
    return list;
  } else {
    // For example, get_usage_stats's UsageStats becomes an array of [context type, seconds] pairs;
    // a type with no to_json does not compile into the table.
    return to_json(value);  // records: found next to their type
  }
}

// Errors pass through unchanged; no result is null.
template <class R>
CommandAnswer to_answer(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>) {
    // The error text is moved out unchanged, such as SQLite's own message from a storage command.
    if (!result) return std::unexpected(std::forward<R>(result).error());
    // expected<void> has no value to convert, so a success such as save_pref's is answered with
    // null.
    if constexpr (std::is_void_v<typename T::value_type>)
      return Json(nullptr);
    else
      return to_result(*result);
  } else {
    // Plain results, such as resume_auto_detect's string, cannot fail and are converted directly.
    return to_result(result);
  }
}

// --- Rows ------------------------------------------------------------------

using Runner =
    std::function<CommandAnswer(const CallArguments&, StateRegistry&, const CommandEnv&)>;

struct CommandRow {
  std::string_view name;
  Runner run;
};

template <class State>
bool look_up(StateRegistry& registry, std::string_view command, State*& slot, std::string& error) {
  static_assert(!state_param<State>.empty(), "a shared state needs its parameter name");
  // try_get answers null for a type that was never registered; only then is the error set.
  slot = registry.try_get<State>();
  if (slot == nullptr) error = unmanaged_state_error(state_param<State>, command);
  return slot != nullptr;
}

// One row of the table: the keys are read in order and the first failure
// answers the call; only then are the states looked up in order; only when
// all are there does `call` run, with the values and then the states.
template <class... Args, class... States, class Call>
CommandRow row(std::string_view name, std::tuple<ArgKey<Args>...> arg_keys, StateList<States...>,
               Call call) {
  // name views the row's literal, which outlives every call; arg_keys and call are copied into the
  // runner.
  Runner run = [name, arg_keys, call](const CallArguments& arguments, StateRegistry& registry,
                                      const CommandEnv& env) -> CommandAnswer {
    // Arguments come first: a call with both a bad argument and a missing state is answered with
    // the argument error.
    auto values = read_arguments(arguments, name, arg_keys);
    if (!values) return std::unexpected(std::move(values.error()));

    std::string error;

    // std::get by type requires that each state type appear at most once in a row.
    std::tuple<States*...> found{};
    // The && fold runs left to right and stops at the first missing state, so error holds only
    // that state's text.
    const bool all_found = (look_up(registry, name, std::get<States*>(found), error) && ...);
    if (!all_found) return std::unexpected(std::move(error));

    return [&]<std::size_t... I>(std::index_sequence<I...>)->CommandAnswer {
      auto invoke = [&] {
        // A call that accepts CommandEnv ahead of its arguments is given it. Any other call gets
        // only the values and states, so plain functions such as set_volume fit a row unchanged.
        if constexpr (std::is_invocable_v<const Call&, const CommandEnv&, Args..., States&...>)
          return call(env, std::move(std::get<I>(*values))..., *std::get<States*>(found)...);
        else
          return call(std::move(std::get<I>(*values))..., *std::get<States*>(found)...);
      };
      // A command that returns nothing, such as the discomfort_stop lambda, is answered with null.
      if constexpr (std::is_void_v<decltype(invoke())>) {
        invoke();
        return Json(nullptr);
      } else {
        return to_answer(invoke());
      }
    }
    (std::index_sequence_for<Args...>{});
  };
  return CommandRow{name, std::move(run)};
}

// --- The table ---------------------------------------------------------------
// One row per command: name, argument keys in reading order, shared states
// in look-up order, the call.

const std::vector<CommandRow>& command_table() {
  // A function-local static: it is built on the first dispatch and kept for the rest of the run,
  // and each runner is reused for every call of its name.
  static const std::vector<CommandRow> table = {
      row("detect_context", keys(), states<AudioState, ContextState>,
          [](const CommandEnv& env, AudioState& audio, ContextState& context) {
            return detect_context(audio, context, env.clock);
          }),
      row("set_manual_override", keys(text_arg("contextType")), states<AudioState, ContextState>,
          [](const CommandEnv& env, const std::string& type, AudioState& audio,
             ContextState& context) {
            return set_manual_override(type, audio, context, env.clock);
          }),
      row("resume_auto_detect", keys(), states<ContextState>, resume_auto_detect),
      row("get_status", keys(), states<AudioState, ContextState>, get_status),
      row("set_volume", keys(f32_arg("volume")), states<AudioState>, set_volume),
      row("set_carrier_frequency", keys(f32_arg("freq")), states<AudioState>,
          set_carrier_frequency),
      row("toggle_playback", keys(), states<AudioState>, toggle_playback),
      row("ping_audio", keys(), states<>, ping_audio),
      row("tick_session", keys(), states<AudioState, SafetyState>,
          [](const CommandEnv& env, AudioState& audio, SafetyState& safety) {
            return tick_session(env.app, audio, safety);
          }),
      row("get_session_info", keys(), states<SafetyState>, get_session_info),
      row("get_safety_status", keys(), states<SafetyState, StorageState>,
          [](const CommandEnv& env, SafetyState& safety, StorageState& storage) {
            return get_safety_status(safety, storage, env.clock);
          }),
      row("acknowledge_safety", keys(bool_arg("readAndUnderstood"), bool_arg("noListedConditions")),
          states<SafetyState, StorageState>,
          [](const CommandEnv& env, bool read_and_understood, bool no_listed_conditions,
             SafetyState& safety, StorageState& storage) {
            return acknowledge_safety(read_and_understood, no_listed_conditions, safety, storage,
                                      env.clock);
          }),
      row("accept_safety_warning", keys(), states<StorageState>, accept_safety_warning),
      row("is_safety_accepted", keys(), states<StorageState>, is_safety_accepted),
      row("enable_gamma", keys(), states<SafetyState, StorageState>, enable_gamma),
      row("confirm_gamma_warning", keys(), states<SafetyState>, confirm_gamma_warning),
      row("discomfort_stop", keys(), states<AudioState, SafetyState, StorageState>,
          [](const CommandEnv& env, AudioState& audio, SafetyState& safety, StorageState& storage) {
            discomfort_stop(audio, safety, storage, env.clock);
          }),
      row("get_prefs", keys(), states<StorageState>, get_prefs),
      row("save_pref", keys(text_arg("key"), text_arg("value")), states<StorageState>, save_pref),
      row("get_mappings", keys(), states<StorageState>, get_mappings),
      row("save_mapping", keys(record_arg("mapping", &storage::read_context_mapping)),
          states<StorageState>, save_mapping),
      row("delete_mapping", keys(i64_arg("id")), states<StorageState>, delete_mapping),
      row("log_usage", keys(record_arg("log", &storage::read_usage_log)), states<StorageState>,
          log_usage),
      row("get_usage_stats", keys(i64_arg("days")), states<StorageState>,
          [](const CommandEnv& env, std::int64_t days, StorageState& storage) {
            return get_usage_stats(days, storage, env.clock);
          }),
      row("set_desktop_auth", keys(text_arg("token")), states<AuthTokenState>, set_desktop_auth),
      row("clear_desktop_auth", keys(), states<AuthTokenState>, clear_desktop_auth),
      row("start_auth_server", keys(text_arg("state")), states<AuthServerSlot>,
          [](const std::string& state, AuthServerSlot& server) {
            return start_auth_server(state, server);
          }),
      row("poll_auth_server", keys(), states<AuthServerSlot>, poll_auth_server),
      row("stop_auth_server", keys(), states<AuthServerSlot>, stop_auth_server),
  };
  return table;
}

}  // namespace

// Answers false only when no row has this name, and then the reply is left unsent. Otherwise the
// runner's answer goes through the reply and the result is true.
bool dispatch_command(CommandCall& call, StateRegistry& states, AppHandle& app,
                      const Clock& clock) {
  const auto& table = command_table();
  // Whole, byte-for-byte names: no case folding, no trimming, no prefixes.
  const auto found = std::find_if(table.begin(), table.end(), [&](const CommandRow& command) {
    return command.name == call.name;
  });
  if (found == table.end()) return false;
  // Argument and state errors reach the page through this same send. The Reply delivers only its
  // first send.
  call.reply.send(found->run(call.arguments, states, CommandEnv{app, clock}));
  return true;
}

}  // namespace lumivane::commands
