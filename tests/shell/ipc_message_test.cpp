#include "shell/ipc_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"

namespace lumivane::shell {
namespace {

TEST(ParseIpcMessage, ReadsCommandArgumentsAndKey) {
  struct Case {
    std::string_view text;
    std::string_view cmd;
    std::string_view args;  // as dumped: the order of the page's members is kept
    std::string_view key;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"get_preferences","args":{"b":1,"a":[true,null]},"key":"k1"})", "get_preferences",
       R"({"b":1,"a":[true,null]})", "k1"},
      {R"({"key":"k2","cmd":"plugin:window|show"})", "plugin:window|show", "{}", "k2"},
      {R"({"cmd":"c","args":{}})", "c", "{}",
       ""},  // no key: read as empty, refused by the key check
      {R"( {"cmd":"","args":{},"key":"","extra":[1,2]} )", "", "{}", ""},
      {R"({"cmd":"x\u00e9","args":{"nested":{"deep":"v"}},"key":"k"})", "x\xc3\xa9",
       R"({"nested":{"deep":"v"}})", "k"},
  };
  for (const Case& c : cases) {
    const auto message = parse_ipc_message(c.text);
    ASSERT_TRUE(message.has_value()) << c.text << ": " << message.error();
    EXPECT_EQ(message->cmd, c.cmd) << c.text;
    EXPECT_EQ(message->args.dump(), c.args) << c.text;
    EXPECT_EQ(message->key, c.key) << c.text;
  }
}

TEST(ParseIpcMessage, RefusesMalformedMessages) {
  struct Case {
    std::string_view text;
    std::string_view error;  // the whole text, or its start when it ends in "…"
  };
  const std::vector<Case> cases = {
      {R"({"args":{},"key":"k"})", R"(invalid IPC message: missing "cmd")"},
      {R"({"cmd":7,"key":"k"})", R"(invalid IPC message: "cmd" is not a string)"},
      {R"({"cmd":null,"key":"k"})", R"(invalid IPC message: "cmd" is not a string)"},
      {R"({"cmd":"c","args":[1],"key":"k"})", R"(invalid IPC message: "args" is not an object)"},
      {R"({"cmd":"c","args":null,"key":"k"})", R"(invalid IPC message: "args" is not an object)"},
      {R"({"cmd":"c","args":"{}","key":"k"})", R"(invalid IPC message: "args" is not an object)"},
      {R"({"cmd":"c","key":["k"]})", R"(invalid IPC message: "key" is not a string)"},
      {R"([{"cmd":"c","key":"k"}])", "invalid IPC message: not a JSON object"},
      {R"("cmd")", "invalid IPC message: not a JSON object"},
      {"null", "invalid IPC message: not a JSON object"},
      {R"({"cmd":"c","args":{"a":1,"a":2},"key":"k"})", "invalid IPC message: duplicate field `a`"},
      {"not json", "invalid IPC message: …"},
      {"", "invalid IPC message: …"},
      {R"({"cmd":"c","key":"k"} x)", "invalid IPC message: …"},  // trailing garbage
      {R"({"cmd":"c","key":"k"}{})", "invalid IPC message: …"},
      {R"({"cmd":"c","key":"k")", "invalid IPC message: …"},
      {R"({"cmd":"c","args":{"n":1e999},"key":"k"})", "invalid IPC message: …"},
      {"{\"cmd\":\"\xff\",\"key\":\"k\"}", "invalid IPC message: …"},  // not UTF-8
  };
  for (const Case& c : cases) {
    const auto message = parse_ipc_message(c.text);
    ASSERT_FALSE(message.has_value()) << c.text;
    // The refusal goes back to the page as a JSON string.
    EXPECT_TRUE(is_valid_utf8(message.error())) << c.text;
    if (c.error.ends_with("…")) {
      const auto start = c.error.substr(0, c.error.size() - std::string_view("…").size());
      EXPECT_TRUE(message.error().starts_with(start)) << c.text << ": " << message.error();
      EXPECT_GT(message.error().size(), start.size()) << c.text;
    } else {
      EXPECT_EQ(message.error(), c.error) << c.text;
    }
  }
}

TEST(OriginOf, SchemeHostAndPortOfAbsoluteUris) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"app://localhost/index.html", "app://localhost"},
      {"app://localhost", "app://localhost"},
      {"app://localhost?x=1#y", "app://localhost"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080"},
      {"HTTP://LocalHost:5173/", "http://localhost:5173"},
      {"http://host:/x", "http://host"},
      {"https://user:secret@example.org/p", "https://example.org"},
      {"http://[::1]:5173/", "http://[::1]:5173"},
      {"http://[::1]/", "http://[::1]"},
      // A look-alike host is its own origin, not the program's.
      {"app://localhost.example.org/", "app://localhost.example.org"},
      {"app://localhost@example.org/", "app://example.org"},
      // No origin: no authority, or a malformed one.
      {"about:blank", ""},
      {"data:text/html,<p>x</p>", ""},
      {"blob:app://localhost/0b6c", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
      {"//localhost/x", ""},
      {"/index.html", ""},
      {"1app://localhost/", ""},
      {"ap p://localhost/", ""},
      {"http://exa mple.org/", ""},
      {"http://host:80a/", ""},
      {"http://host:123456/", ""},
      {"http://host:65536/", ""},
      {"http://host:65535/", "http://host:65535"},
      {"http://[::1/", ""},
      {"http://[]/", ""},
      {"http://[::1]x/", ""},
      {"http:///x", ""},
  };
  for (const auto& [uri, origin] : cases) EXPECT_EQ(origin_of(uri), origin) << uri;
}

TEST(InvokeKey, MatchesOnlyTheSameText) {
  const std::string key = make_invoke_key();
  EXPECT_TRUE(invoke_key_matches(key, key));
  EXPECT_TRUE(invoke_key_matches(std::string(key), key));

  std::string last_differs = key;
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  const std::vector<std::string> others = {
      last_differs, key.substr(0, key.size() - 1), key + "0", "", make_invoke_key(),
  };
  for (const std::string& other : others) EXPECT_FALSE(invoke_key_matches(other, key)) << other;
  // A run key that was never set matches nothing, not even an empty key.
  EXPECT_FALSE(invoke_key_matches("", ""));
}

TEST(InvokeKey, IsFreshHexOfThirtyTwoBytes) {
  const std::string first = make_invoke_key();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(std::ranges::all_of(
      first, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }));
  EXPECT_NE(first, make_invoke_key());
}

}  // namespace
}  // namespace lumivane::shell
