#pragma once
// Starting the loopback sign-in server: the listening socket on 127.0.0.1 at
// a port the system picks, and the detached server thread that owns it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "auth_server/auth_server.h"

namespace lumivane::auth_server {

// A started server: its port, and the state its thread shares with the
// sign-in commands.
struct StartedServer {
  std::uint16_t port;
  std::shared_ptr<AuthServerState> state;
};

// Opens the listener, then makes the shared state (expecting `expected_state`)
// and starts run_auth_server on both. Errors: "bind loopback: {}",
// "get port: {}", "nonblocking: {}" with the system's text, or the system's
// text when no thread can be made. Nothing is left open after a failure.
std::expected<StartedServer, std::string> start_server(std::string expected_state,
                                                       ServerTiming timing = {});

}  // namespace lumivane::auth_server
