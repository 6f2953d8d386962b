#include "shell/ipc_bridge.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "shell/gobject_ptr.h"
#include "shell/ipc_message.h"
#include "shell/page_bridge_script.h"

namespace lumivane::shell {

template <>
struct RefTraits<WebKitScriptMessageReply> {
  static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};

namespace {

// The page's promise for one call, held until the call is answered; a
// command may answer after its handler has returned.
struct PendingReply {
  GObjectPtr<WebKitScriptMessageReply> reply;
  GObjectPtr<JSCContext> js;
};

void deliver(PendingReply& pending, commands::CommandAnswer answer) {
  if (!answer) {
    webkit_script_message_reply_return_error_message(pending.reply.get(), answer.error().c_str());
    return;
  }
  // The result travels as JSON text that the page script parses: handing
  // WebKit a JavaScript object instead loses the order of its keys on the way
  // to the page, and that order is part of every record's form.
  const std::string json =
      answer->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending.js.get(), json.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

}  // namespace

struct IpcBridge::Attachment {
  const IpcRouter* router;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  std::string window_label;

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) noexcept {
    const auto* self = static_cast<const Attachment*>(data);
    auto pending = std::make_shared<PendingReply>(
        PendingReply{GObjectPtr<WebKitScriptMessageReply>::ref(reply),
                     GObjectPtr<JSCContext>::ref(jsc_value_get_context(value))});
    AnswerSink sink = [pending](commands::CommandAnswer answer) {
      deliver(*pending, std::move(answer));
    };

    // Our page script posts JSON text only; anything else did not come from it.
    if (jsc_value_is_string(value) == FALSE) {
      sink(std::unexpected(std::string(kForeignCallRefusal)));
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    const char* uri = webkit_web_view_get_uri(self->view.get());
    self->router->route(text ? text.get() : "", uri != nullptr ? uri : "", self->window_label,
                        std::move(sink));
    return TRUE;
  }
};

IpcBridge::IpcBridge(const IpcRouter& router, std::string invoke_key)
    : router_(router), invoke_key_(std::move(invoke_key)) {}

IpcBridge::~IpcBridge() {
  const std::string handler(kIpcHandlerName);
  for (const auto& attachment : attachments_) {
    g_signal_handlers_disconnect_by_data(attachment->content.get(), attachment.get());
    webkit_user_content_manager_unregister_script_message_handler(attachment->content.get(),
                                                                  handler.c_str());
  }
}

void IpcBridge::attach(WebKitWebView* view, std::string window_label) {
  auto attachment = std::make_unique<Attachment>(Attachment{
      &router_, GObjectPtr<WebKitWebView>::ref(view),
      GObjectPtr<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(view)),
      std::move(window_label)});
  WebKitUserContentManager* content = attachment->content.get();

  // Top frame only, and only on our own origin: a frame or page of any other
  // origin never sees the key.
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  const std::string source = page_bridge_script(invoke_key_);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  const std::string handler(kIpcHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(Attachment::on_message), attachment.get());
  attachments_.push_back(std::move(attachment));
}

}  // namespace lumivane::shell
