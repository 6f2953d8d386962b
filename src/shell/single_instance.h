#pragma once
// The program's one instance in the user's session: a well-known name on the
// session bus (GIO's GApplication under the configured identifier). The first
// start owns the name; a later start hands its whole command line to the
// owner and ends, before it opens any of the program's files or devices.
// Programs on different session buses never meet.
//
// Threading: main thread. The owner's handler runs from the default main
// context, so from the shell's main loop.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivane::shell {

// The first start in the session: owns the name until it goes.
class PrimaryInstance {
 public:
  // The command line of a later start (args[0] its program name).
  using Handler = std::function<void(std::span<const std::string> args)>;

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

using InstanceClaim = std::variant<std::unique_ptr<PrimaryInstance>, HandedOver, NoSessionInstance>;

// Takes the name `identifier` on the session bus, or hands `args` (the whole
// command line) to the start that holds it.
InstanceClaim claim_instance(std::string_view identifier, std::span<const std::string> args);

}  // namespace lumivane::shell
