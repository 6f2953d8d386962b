#pragma once
// Where one IPC call posted by a page goes, free of WebKit so it can be
// exercised without a window: the checks made before any handler sees the
// call, then module commands through the permission list and everything else
// to the program's handler, and exactly one answer per call.
//
// Threading: main thread only.

#include <functional>
#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "shell/app_context.h"

namespace lumivane::shell {

// Receives the one answer of a call, now or later.
using AnswerSink = std::function<void(commands::CommandAnswer)>;

// A reply that reaches `sink` at most once. When every copy of it is dropped
// without an answer, it answers "Command {command} did not answer" itself, so
// the page's promise always settles.
commands::Reply make_settling_reply(std::string command, AnswerSink sink);

class IpcRouter {
 public:
  // Answers a module command through call.reply, or returns false when there
  // is no such module or command.
  using ModuleHandler =
      std::function<bool(std::string_view module, std::string_view command,
                         commands::CommandCall& call, std::string_view window_label)>;
  // Answers one of the program's own commands, or returns false for a name it
  // does not know.
  using ProgramHandler = std::function<bool(commands::CommandCall& call)>;

  IpcRouter(const Permissions& permissions, std::string invoke_key, ModuleHandler modules,
            ProgramHandler program);

  // Routes one message: `text` as the page posted it, `page_uri` the address
  // of the page that holds the handler, `window_label` its window.
  void route(std::string_view text, std::string_view page_uri, std::string_view window_label,
             AnswerSink answer) const;

 private:
  const Permissions& permissions_;
  std::string invoke_key_;
  ModuleHandler modules_;
  ProgramHandler program_;
};

}  // namespace lumivane::shell
