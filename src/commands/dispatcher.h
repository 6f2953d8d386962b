#pragma once
// The program's single IPC command dispatcher.
//
// Threading: main thread, one call at a time; every command runs
// synchronously inside dispatch_command.

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/state_registry.h"
#include "support/time.h"

namespace lumivane::commands {

// Runs the named command and answers the call through its reply; returns
// true for every name of the command table, whatever the outcome. For any
// other name it answers nothing and returns false (the shell then answers
// "Command {} not found").
bool dispatch_command(CommandCall& call, StateRegistry& states, AppHandle& app,
                      const Clock& clock = system_clock());

}  // namespace lumivane::commands
