#pragma once
// The loopback sign-in callback server: one thread per pending sign-in that
// answers every connection on 127.0.0.1 with one fixed HTTP/1.1 answer and
// hands a token whose state matches to the sign-in commands.
//
// Connections are served as they send: the thread waits on the listener and
// every open connection together, so a connection that a browser opened
// ahead of need and never uses cannot hold up the real callback behind it.
//
// Threading: run_auth_server runs on its own thread and shares only the
// AuthServerState lock with the commands on the main thread; it never takes
// that lock while it waits, accepts, reads or sends.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/locked.h"
#include "support/unique_fd.h"

namespace lumivane::auth_server {

// What the server thread and the sign-in commands share, under one lock.
struct AuthServerFields {
  std::string expected_state;        // the state given to start_auth_server
  std::optional<std::string> token;  // set when a callback is accepted; taken by a poll
  std::optional<std::string> error;  // set when the server gives up after its limit
  bool done = false;                 // a token was accepted, or the server was stopped
};
using AuthServerState = Locked<AuthServerFields>;

struct ServerTiming {
  // The server gives up once more than this has passed since it started.
  std::chrono::milliseconds limit{30'000};
  // The longest single wait for activity, so a stop or the limit is seen
  // this soon after it comes.
  std::chrono::milliseconds idle_sleep{200};
  // A connection that has sent nothing for this long is closed unanswered.
  std::chrono::milliseconds silent_limit{5'000};
  // After an answer, what the client still sends is read and dropped for at
  // most this long before the connection is closed.
  std::chrono::milliseconds drain_limit{1'000};
};

// At most this many connections are open at once; a further one makes room
// by closing the one that has waited longest without sending.
inline constexpr std::size_t kMaxOpenConnections = 16;

// At most this many bytes are read and dropped after an answer.
inline constexpr std::size_t kMaxDrainBytes = 64 * 1024;

// The thread body: owns the non-blocking listening socket and one reference
// to the shared state until it ends.
void run_auth_server(UniqueFd listener, std::shared_ptr<AuthServerState> state,
                     ServerTiming timing = {});

// The answer to the bytes of one read from a connection: the 204 answer for
// anything that is not a GET of /callback, otherwise the callback's JSON
// answer, storing an accepted token and setting done in `state` (under its
// lock, which is released on return). Logs the callback line; never the token.
std::string answer_request(std::string_view request_bytes, AuthServerState& state);

// One decoded query parameter of the request target, or none.
std::optional<std::string> query_param(std::string_view request, std::string_view name);

// A complete JSON answer: status line, headers, empty line, body.
std::string http_json_response(int status, std::string_view body);

// Writes every byte (MSG_NOSIGNAL, retrying on EINTR).
std::expected<void, std::error_code> send_all(int fd, std::string_view bytes);

}  // namespace lumivane::auth_server
