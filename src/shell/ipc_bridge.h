#pragma once
// The IPC channel of one web view: the page script that defines
// window.__LUMIVANE_IPC__ around the run's invoke key, and the script-message
// handler that hands each posted call to the router and returns its one
// answer to the page's promise.
//
// Threading: main thread only.

#include <memory>
#include <string>
#include <vector>

#include "shell/ipc_router.h"

typedef struct _WebKitWebView WebKitWebView;

namespace lumivane::shell {

class IpcBridge {
 public:
  IpcBridge(const IpcRouter& router, std::string invoke_key);
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;
  ~IpcBridge();

  // Installs the page script and the handler in the view's content manager;
  // calls from it are attributed to the window `window_label`.
  void attach(WebKitWebView* view, std::string window_label);

 private:
  struct Attachment;
  const IpcRouter& router_;
  std::string invoke_key_;
  std::vector<std::unique_ptr<Attachment>> attachments_;
};

}  // namespace lumivane::shell
