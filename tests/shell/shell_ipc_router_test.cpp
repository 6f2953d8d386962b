// The bridge's routing of one posted call, with the real permission check and
// message parsing and recording handlers in place of the modules and the
// program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shell/ipc_message.h"
#include "shell/ipc_router.h"

namespace lumivane::shell {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kKey = "run-key";
constexpr std::string_view kPage = "app://localhost/index.html";

std::string message(std::string_view cmd, std::string_view key = kKey,
                    const Json& args = Json::object()) {
  return Json{{"cmd", cmd}, {"args", args}, {"key", key}}.dump();
}

Permissions grant() {
  Permissions permissions;
  for (const char* name : {"plugin:shell|open", "plugin:event|listen", "plugin:process|exit"})
    permissions.allowed.emplace(
        name, ResolvedCommand{.window_pattern = "main", .local_origin_only = true});
  return permissions;
}

// Records which handler saw the call and answers for the commands it knows.
struct Recorder {
  std::vector<std::string> seen;  // "program:<name>" or "module:<module>|<command>"
  std::optional<commands::Reply> kept;

  IpcRouter router(const Permissions& permissions) {
    return IpcRouter(
        permissions, std::string(kKey),
        [this](std::string_view module, std::string_view command, commands::CommandCall& call,
               std::string_view label) {
          seen.push_back("module:" + std::string(module) + "|" + std::string(command));
          if (module == "process") return false;  // a module the test does not register
          call.reply.send(Json{
              {"module", module}, {"window", label}, {"args", std::get<Json>(call.arguments)}});
          return true;
        },
        [this](commands::CommandCall& call) {
          seen.push_back("program:" + call.name);
          if (call.name == "get_status") call.reply.send(Json("status"));
          if (call.name == "later") kept = call.reply;  // answered after the handler returned
          return call.name == "get_status" || call.name == "later" || call.name == "silent";
        });
  }
};

// Each answer as "ok:<json>" or "err:<text>", so a table row reads plainly.
struct Answers {
  std::vector<std::string> got;
  AnswerSink sink() {
    return [this](commands::CommandAnswer answer) {
      got.push_back(answer ? "ok:" + answer->dump() : "err:" + answer.error());
    };
  }
};

struct RouteCase {
  std::string label;
  std::string text;
  std::string page_uri;
  std::string window;
  std::vector<std::string> seen;  // handlers reached
  std::string answer;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.label; }

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, ReachesOneHandlerAndAnswersOnce) {
  const RouteCase& c = GetParam();
  const Permissions permissions = grant();
  Recorder recorder;
  Answers answers;
  recorder.router(permissions).route(c.text, c.page_uri, c.window, answers.sink());

  EXPECT_EQ(recorder.seen, c.seen);
  EXPECT_THAT(answers.got, ::testing::ElementsAre(c.answer));
}

const std::string kForeign = "err:" + std::string(kForeignCallRefusal);

INSTANTIATE_TEST_SUITE_P(
    Calls, RouteTable,
    ::testing::Values(
        RouteCase{"ProgramCommand",
                  message("get_status"),
                  std::string(kPage),
                  "main",
                  {"program:get_status"},
                  R"(ok:"status")"},
        RouteCase{"AllowedModuleCommand",
                  message("plugin:shell|open", kKey, {{"path", "https://x.example/"}}),
                  std::string(kPage),
                  "main",
                  {"module:shell|open"},
                  R"(ok:{"module":"shell","window":"main","args":{"path":"https://x.example/"}})"},
        RouteCase{"RefusedModuleCommand",
                  message("plugin:shell|execute"),
                  std::string(kPage),
                  "main",
                  {},
                  "err:Command plugin:shell|execute not allowed by ACL"},
        RouteCase{"GrantIsForWindowMainOnly",
                  message("plugin:shell|open"),
                  std::string(kPage),
                  "other",
                  {},
                  "err:Command plugin:shell|open not allowed by ACL"},
        RouteCase{"UnknownProgramCommand",
                  message("nope"),
                  std::string(kPage),
                  "main",
                  {"program:nope"},
                  "err:Command nope not found"},
        RouteCase{"AllowedCommandWithoutModule",
                  message("plugin:process|exit"),
                  std::string(kPage),
                  "main",
                  {"module:process|exit"},
                  "err:Command plugin:process|exit not found"},
        RouteCase{
            "WrongKey", message("get_status", "guessed"), std::string(kPage), "main", {}, kForeign},
        RouteCase{"ForeignPage",
                  message("get_status"),
                  "https://elsewhere.example/",
                  "main",
                  {},
                  kForeign},
        RouteCase{"OtherPortOfOurHost",
                  message("get_status"),
                  "app://localhost:8080/",
                  "main",
                  {},
                  kForeign},
        RouteCase{"BlankPage", message("get_status"), "about:blank", "main", {}, kForeign}),
    [](const auto& row) { return row.param.label; });

TEST(IpcRouter, UnreadableMessageIsRefusedBeforeAnyHandler) {
  const Permissions permissions = grant();
  Recorder recorder;
  Answers answers;
  recorder.router(permissions).route("{\"cmd\": 5}", kPage, "main", answers.sink());

  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_THAT(answers.got, ::testing::ElementsAre(::testing::StartsWith("err:")));
}

TEST(IpcRouter, CallNobodyAnswersSettlesWhenItsReplyIsDropped) {
  const Permissions permissions = grant();
  Recorder recorder;
  Answers answers;
  recorder.router(permissions).route(message("silent"), kPage, "main", answers.sink());

  EXPECT_THAT(answers.got, ::testing::ElementsAre("err:Command silent did not answer"));
}

TEST(IpcRouter, LaterAnswerIsTheOnlyOne) {
  const Permissions permissions = grant();
  Recorder recorder;
  Answers answers;
  recorder.router(permissions).route(message("later"), kPage, "main", answers.sink());
  EXPECT_TRUE(answers.got.empty()) << "a kept reply must not settle while it may still answer";

  commands::Reply copy = *recorder.kept;
  recorder.kept->send(Json(42));
  copy.send(Json(43));
  recorder.kept.reset();
  copy = commands::Reply();

  EXPECT_THAT(answers.got, ::testing::ElementsAre("ok:42"));
}

}  // namespace
}  // namespace lumivane::shell
