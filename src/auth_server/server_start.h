#pragma once
// Starting the loopback sign-in server: the listening socket on 127.0.0.1 at
// a port the system picks, and the detached server thread that owns it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "auth_server/auth_server.h"

namespace lumivane::auth_server {

// Opens the listener and starts run_auth_server on it. Answers the port, or
// the failure's text: "bind loopback: {}", "get port: {}", "nonblocking: {}"
// with the system's text, or the system's text when no thread can be made.
// Nothing is left open after a failure.
std::expected<std::uint16_t, std::string> start_server(std::shared_ptr<AuthServerState> state,
                                                       ServerTiming timing = {});

}  // namespace lumivane::auth_server
