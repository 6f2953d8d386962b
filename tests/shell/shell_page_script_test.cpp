// The injected page script, run in a real JavaScriptCore context (no window
// needed) against a stand-in for WebKit's message handler, and the event
// delivery script the shell evaluates, run through the object it defines.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <string>

#include "shell/event_listeners.h"
#include "shell/page_bridge_script.h"

// JavaScriptCore keeps its allocations in heaps of its own that the leak
// checker of a sanitizer build cannot scan, so what the shared machine below
// holds would read as leaked. Only that library's allocations are excused.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace lumivane::shell {
namespace {

// The handler stand-in records each posted text and answers as WebKit does
// for the shell: a promise of the answer's JSON text.
constexpr const char* kFakeWebKit = R"js(
  var window = globalThis;
  var posted = [];
  var answerText = '{"b":1,"a":[true,null]}';
  var refusal = null;  // set: the call fails with this text
  window.webkit = { messageHandlers: { lumivane_ipc: {
    postMessage(text) {
      posted.push(text);
      return refusal === null ? Promise.resolve(answerText) : Promise.reject(new Error(refusal));
    } } } };
)js";

// One virtual machine for the whole run, never torn down: JavaScriptCore's
// teardown releases its own internal objects through inline library code that
// a sanitizer build of this program would check against types it cannot see.
JSCVirtualMachine* shared_machine() {
  static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
  return machine;
}

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.reset(jsc_context_new_with_virtual_machine(shared_machine()));
    run(kFakeWebKit);
    run(page_bridge_script("k-123"));
  }

  // Evaluates `code` and gives its value as JSON text ("undefined" for none).
  std::string run(const std::string& code) {
    std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(
        jsc_context_evaluate(context_.get(), code.c_str(), static_cast<gssize>(code.size())),
        g_object_unref);
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_.get());
      return "";
    }
    if (jsc_value_is_undefined(value.get())) return "undefined";
    char* json = jsc_value_to_json(value.get(), 0);
    std::string text = json != nullptr ? json : "";
    g_free(json);
    return text;
  }

  std::unique_ptr<JSCContext, decltype(&g_object_unref)> context_{nullptr, g_object_unref};
};

TEST_F(PageScript, InvokePostsNameArgumentsAndKeyAndResolvesWithTheAnswerInItsOrder) {
  run(R"js(var result; window.__LUMIVANE_IPC__.invoke("get_status", {x: 1}).then(r => { result = r; });)js");

  EXPECT_EQ(run("posted"), R"(["{\"cmd\":\"get_status\",\"args\":{\"x\":1},\"key\":\"k-123\"}"])");
  EXPECT_EQ(run("result"), R"({"b":1,"a":[true,null]})");
}

TEST_F(PageScript, InvokeWithoutArgumentsSendsAnEmptyObject) {
  run(R"js(window.__LUMIVANE_IPC__.invoke("ping_audio");)js");
  EXPECT_EQ(run("JSON.parse(posted[0]).args"), "{}");
}

TEST_F(PageScript, FailedCallRejectsWithTheErrorText) {
  run(R"js(
    refusal = "Command nope not found";
    var failure; window.__LUMIVANE_IPC__.invoke("nope", {}).catch(e => { failure = e.message; });
  )js");
  EXPECT_EQ(run("failure"), R"("Command nope not found")");
}

TEST_F(PageScript, ArgumentsThatCannotBeSentRejectWithoutPosting) {
  run(R"js(
    var cyclic = {}; cyclic.self = cyclic;
    var failure; window.__LUMIVANE_IPC__.invoke("save_pref", cyclic).catch(e => { failure = e instanceof Error; });
  )js");
  EXPECT_EQ(run("failure"), "true");
  EXPECT_EQ(run("posted.length"), "0");
}

TEST_F(PageScript, ObjectIsFrozenFixedAndHoldsNoKey) {
  EXPECT_EQ(run("Object.isFrozen(window.__LUMIVANE_IPC__)"), "true");
  EXPECT_EQ(run("Object.keys(window.__LUMIVANE_IPC__)"),
            R"(["invoke","transformCallback","unregisterCallback","runCallback"])");
  const std::string descriptor = run("Object.getOwnPropertyDescriptor(window, '__LUMIVANE_IPC__')");
  EXPECT_NE(descriptor.find(R"("writable":false)"), std::string::npos) << descriptor;
  EXPECT_NE(descriptor.find(R"("configurable":false)"), std::string::npos) << descriptor;
  EXPECT_EQ(run("JSON.stringify(window.__LUMIVANE_IPC__).includes('k-123')"), "false");
}

TEST_F(PageScript, EventScriptReachesTheRegisteredCallbackUntilItIsUnregistered) {
  run(R"js(
    var got = [];
    var id = window.__LUMIVANE_IPC__.transformCallback(e => got.push(e));
  )js");
  const std::string id = run("id");
  const auto handler = static_cast<std::uint32_t>(std::stoul(id));

  run(run_callback_script(handler, "navigate", 7, "/settings"));
  run(run_callback_script(handler + 1, "navigate", 8, "/ignored"));  // unknown callback: ignored
  run("window.__LUMIVANE_IPC__.unregisterCallback(id)");
  run(run_callback_script(handler, "navigate", 7, "/late"));

  EXPECT_EQ(run("got"), R"([{"event":"navigate","id":7,"payload":"/settings"}])");
}

TEST_F(PageScript, EventPayloadIsDataWhateverItHolds) {
  run("var got; var id = window.__LUMIVANE_IPC__.transformCallback(e => { got = e.payload; });");
  const auto handler = static_cast<std::uint32_t>(std::stoul(run("id")));
  const nlohmann::ordered_json payload = {
      {"text", "\");alert(1);(\""}, {"line", "\xE2\x80\xA8"}, {"bad", "\xFF"}};

  run(run_callback_script(handler, "e", 1, payload));

  EXPECT_EQ(run("got.text"), R"("\");alert(1);(\"")");
  EXPECT_EQ(run("got.line === '\\u2028'"), "true");
  EXPECT_EQ(run("got.bad === '\\ufffd'"), "true");
}

}  // namespace
}  // namespace lumivane::shell
