#pragma once
// The loopback sign-in callback server: one thread per pending sign-in that
// answers every connection on 127.0.0.1 with one fixed HTTP/1.1 answer and
// hands a token whose state matches to the sign-in commands.
//
// Threading: run_auth_server runs on its own thread and shares only the
// AuthServerState lock with the commands on the main thread; it never takes
// that lock while it sleeps, accepts, reads or sends.

#include <chrono>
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
  // Idle sleep between accept attempts.
  std::chrono::milliseconds idle_sleep{200};
};

// The thread body: owns the non-blocking listening socket and one reference
// to the shared state until it ends.
void run_auth_server(UniqueFd listener, std::shared_ptr<AuthServerState> state, ServerTiming timing = {});

// The answer to the bytes of one read from a connection: the 204 answer for
// anything that is not a GET of /callback, otherwise the callback's JSON
// answer, storing an accepted token and setting done in `state` (under its
// lock, which is released on return). Logs the callback line; never the token.
std::string answer_request(std::string_view request_bytes, AuthServerState& state);

// Serves one accepted (blocking) connection: one bounded read, the answer,
// nothing more. Gives up without an answer when the peer stays silent until
// `state` is done or `deadline` has passed. The caller closes the connection.
void serve_connection(int connection, AuthServerState& state, std::chrono::steady_clock::time_point deadline);

// One decoded query parameter of the request target, or none.
std::optional<std::string> query_param(std::string_view request, std::string_view name);

// A complete JSON answer: status line, headers, empty line, body.
std::string http_json_response(int status, std::string_view body);

// Writes every byte (MSG_NOSIGNAL, retrying on EINTR).
std::expected<void, std::error_code> send_all(int fd, std::string_view bytes);

}  // namespace lumivane::auth_server
