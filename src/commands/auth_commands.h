#pragma once
// The desktop sign-in commands: the loopback callback server of one sign-in
// attempt (start, poll, stop) and the signed-in token (set, clear).
//
// Threading: main thread, one command at a time. Lock order: the slot's lock
// first, held for the whole command, then the server state's lock for single
// reads and writes. The token state's lock is never held with another. The
// server thread shares only its AuthServerState with these commands.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth_server/auth_server.h"
#include "support/locked.h"

namespace lumivane::commands {

// The signed-in token. Kept in memory for this run only: never written to
// disk, never logged, and read by nothing else in the program.
struct AuthTokenState {
  Locked<std::optional<std::string>> token;
};

// The server of one sign-in attempt.
struct AuthServerHandle {
  std::shared_ptr<auth_server::AuthServerState> state;
  std::uint16_t port = 0;
};

// The current attempt's server, if any. Only stop_auth_server empties it,
// even after the server thread has ended on its own.
struct AuthServerSlot {
  Locked<std::optional<AuthServerHandle>> handle;
};

// Opens a listener on 127.0.0.1 at a port the system picks, starts the server
// thread expecting `state` (taken as given, empty included) and answers the
// port. "Auth server already running" while the slot holds a handle;
// "Failed to start auth server: {}" when the socket or thread cannot be set up.
std::expected<std::uint16_t, std::string> start_auth_server(std::string_view state,
                                                            AuthServerSlot& slot,
                                                            auth_server::ServerTiming timing = {});

// Hands over the received token once (null before and after); fails with the
// server's error on every poll once it has given up, and with
// "No auth server running" while the slot is empty.
std::expected<std::optional<std::string>, std::string> poll_auth_server(AuthServerSlot& slot);

// Empties the slot and tells its server to end. Nothing happens (nothing is
// logged) when no server is held.
void stop_auth_server(AuthServerSlot& slot);

// Replaces the signed-in token with `token`, as given.
void set_desktop_auth(std::string_view token, AuthTokenState& auth);

// Forgets the signed-in token.
void clear_desktop_auth(AuthTokenState& auth);

}  // namespace lumivane::commands
