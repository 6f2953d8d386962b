#pragma once
// The program's one instance in the user's session: a well-known name on the
// session bus (GIO's GApplication under the configured identifier). The first
// start owns the name; a later start hands its whole command line to the
// owner and ends, before it opens any of the program's files or devices.
// Programs on different session buses never meet.
//
// Threading: main thread. The owner's handler runs from the default main
// context, so from the shell's main loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivane::shell {

// How long a start waits for the session bus and a later start for the
// running program to take its command line: the bus and the running one
// answer within milliseconds, and a few seconds leave room for one still
// starting on a loaded machine. Past it the bus or the running program is
// taken to hang (stopped, or its loop blocked): the user who started the
// program is told so instead of waiting on.
inline constexpr std::chrono::seconds kHandOverLimit{5};

// What a later start hands over.
struct LaterStartRequest {
  std::vector<std::string> args;  // its command line, args[0] its program name
  // DESKTOP_STARTUP_ID from its environment (set by the launcher that
  // started it), or empty.
  std::string startup_id;
  // When it started, in microseconds of the system's real-time clock
  // (g_get_real_time); none from a start that did not send it.
  std::optional<std::int64_t> launch_time_us;
};

// The first start in the session: owns the name until it goes.
class PrimaryInstance {
 public:
  using Handler = std::function<void(const LaterStartRequest& request)>;

  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;
  ~PrimaryInstance();

  // Replaces the handler; without one a later start is answered and ignored.
  void on_later_start(Handler handler);

 private:
  struct Impl;
  friend struct InstanceClaimer;
  explicit PrimaryInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Another start owns the name: the arguments went to it, and this is the
// status the caller should end with (what the owner answered).
struct HandedOver {
  int status = 0;
};

// No name could be had (no session bus): the program runs on its own.
struct NoSessionInstance {
  std::string reason;
};

// Another start owns the name but did not take the command line: it gave no
// answer within the limit (`timed_out`), or the call failed (`reason`).
struct HandOverFailed {
  bool timed_out = false;
  std::string reason;
};

// The session bus took no connection within the limit (its daemon is stopped
// or hangs): whether another start owns the name cannot be learnt.
struct SessionBusUnanswered {};

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, HandedOver, NoSessionInstance,
                                   HandOverFailed, SessionBusUnanswered>;

// Takes the name `identifier` on the session bus, or hands `args` (the whole
// command line) with this start's startup id and launch time to the start
// that holds it. The connection to the bus, the registration and the
// hand-over together wait at most `limit`.
InstanceClaim claim_instance(std::string_view identifier, std::span<const std::string> args,
                             std::chrono::milliseconds limit = kHandOverLimit);

}  // namespace lumivane::shell
