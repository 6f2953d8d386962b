#include "commands/auth_commands.h"

#include <fmt/format.h>

#include <utility>

#include "auth_server/server_start.h"
#include "support/log.h"

namespace lumivane::commands {
namespace {

constexpr std::string_view kTarget = "lumivane_lib::commands";

}  // namespace

std::expected<std::uint16_t, std::string> start_auth_server(std::string_view state,
                                                            AuthServerSlot& slot,
                                                            auth_server::ServerTiming timing) {
  // Held throughout, so two starts can never both find the slot empty.
  auto held = slot.handle.lock();
  if (held->has_value()) return std::unexpected(std::string("Auth server already running"));

  // A socket or thread the system refuses fails the command with its text;
  // nothing is stored then.
  auto started = auth_server::start_server(std::string(state), timing);
  if (!started)
    return std::unexpected(fmt::format("Failed to start auth server: {}", started.error()));
  const std::uint16_t port = started->port;

  log::info(kTarget, fmt::format("[lumivane:auth] Loopback server started on port {}", port));
  held->emplace(AuthServerHandle{.state = std::move(started->state), .port = port});
  return port;
}

std::expected<std::optional<std::string>, std::string> poll_auth_server(AuthServerSlot& slot) {
  const auto held = slot.handle.lock();
  if (!held->has_value()) return std::unexpected(std::string("No auth server running"));
  auth_server::AuthServerState& server = *(*held)->state;

  std::optional<std::string> token = std::exchange(server.lock()->token, std::nullopt);

  // The error is kept, so every later poll reports it too until a stop.
  if (auto error = server.lock()->error) return std::unexpected(std::move(*error));
  return token;
}

void stop_auth_server(AuthServerSlot& slot) {
  const auto held = slot.handle.lock();
  std::optional<AuthServerHandle> handle = std::exchange(*held, std::nullopt);
  if (!handle) return;

  // The thread sees the flag at the top of its next pass and ends; the
  // state itself goes once the thread lets go of its reference.
  handle->state->lock()->done = true;
  log::info(kTarget, "[lumivane:auth] Loopback server stopped");
}

void set_desktop_auth(std::string_view token, AuthTokenState& auth) {
  auth.token.set(std::string(token));
  log::info(kTarget, "[lumivane:auth] Desktop auth token stored");
}

void clear_desktop_auth(AuthTokenState& auth) {
  auth.token.set(std::nullopt);
  log::info(kTarget, "[lumivane:auth] Desktop auth token cleared");
}

}  // namespace lumivane::commands
