#pragma once
// The script injected at document start into the program's own pages: it
// defines window.__LUMIVANE_IPC__ (invoke, transformCallback,
// unregisterCallback, runCallback) around the run's invoke key.

#include <string>
#include <string_view>

namespace lumivane::shell {

// The name of the script-message handler the page posts its calls to.
inline constexpr std::string_view kIpcHandlerName = "lumivane_ipc";

// The script with `invoke_key` held in its closure, never as a property.
std::string page_bridge_script(std::string_view invoke_key);

}  // namespace lumivane::shell
