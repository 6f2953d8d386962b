/*
 * Builds the page's bridge script by copying the fixed script and putting JSON-encoded strings in
 * place of its @KEY@ and @HANDLER@ markers. In the page, the script defines __LUMIVANE_IPC__ only
 * once per window object, as a frozen, non-configurable property. Its invoke sends the command,
 * arguments and key as JSON text to the named message handler and parses the answer text.
 * Callbacks wait in a closure map under increasing numeric ids.
 */
#include "shell/page_bridge_script.h"

#include <nlohmann/json.hpp>
#include <string>

namespace lumivane::shell {
namespace {

// @KEY@ and @HANDLER@ become JSON string literals. Everything the object uses is
// taken at document start, before any page script could replace it.
constexpr std::string_view kScript = R"js((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__LUMIVANE_IPC__")) return;
  const key = @KEY@;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers[@HANDLER@];
  const post = channel ? channel.postMessage.bind(channel) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const reject = Promise.reject.bind(Promise);
  const callbacks = new Map();
  let nextCallback = 1;

  const api = {
    invoke(cmd, args) {
      if (!post) return reject(new Error("IPC channel unavailable"));
      let text;
      try {
        text = stringify({ cmd: cmd, args: args === undefined ? {} : args, key: key });
      } catch (error) {
        return reject(error instanceof Error ? error : new Error(String(error)));
      }
      // The answer comes as JSON text, so keys keep the program's order.
      return post(text).then((answer) => parse(answer));
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, data) {
      const fn = callbacks.get(id);
      if (typeof fn === "function") fn(data);
    },
  };
  Object.defineProperty(window, "__LUMIVANE_IPC__", {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

// Replaces only the first match; each marker occurs once in kScript, and a missing marker leaves
// the text unchanged.
void replace_once(std::string& text, std::string_view marker, const std::string& value) {
  if (const auto at = text.find(marker); at != std::string::npos)
    text.replace(at, marker.size(), value);
}

}  // namespace

std::string page_bridge_script(std::string_view invoke_key) {
  std::string script(kScript);
  // dump() yields a quoted, escaped literal: the key ab becomes "ab", quotes included.
  replace_once(script, "@KEY@", nlohmann::json(invoke_key).dump());
  replace_once(script, "@HANDLER@", nlohmann::json(kIpcHandlerName).dump());
  return script;
}

}  // namespace lumivane::shell
