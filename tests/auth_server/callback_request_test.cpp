// The request side of the sign-in server as pure functions: query decoding,
// the four answers, and what one request does to the shared state and the log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "auth_server/auth_server.h"
#include "fixtures/log_capture.h"

namespace lumivane::auth_server {
namespace {

using namespace std::string_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

// Builds the state a fresh server starts with: only the expected state is set and every other
// field keeps its default, so the tests below can compare token, done and error against an
// untouched start.
AuthServerFields fields_expecting(std::string expected_state) {
  AuthServerFields fields;
  fields.expected_state = std::move(expected_state);
  return fields;
}

// The pre-flight answer, which the request tests also expect for every request that is not a GET
// to /callback; it carries no body and, unlike the JSON answers, no Connection: close.
constexpr std::string_view kNoContent =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Content-Length must equal the body's byte count, and {"status":"ok"} is 15 bytes.
constexpr std::string_view kOk =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Content-Length: 15\r\n"
    "Connection: close\r\n"
    "\r\n"
    R"({"status":"ok"})";

// The body {"error":"state_mismatch"} is 26 bytes, which matches its Content-Length.
constexpr std::string_view kStateMismatch =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Content-Length: 26\r\n"
    "Connection: close\r\n"
    "\r\n"
    R"({"error":"state_mismatch"})";

// One byte shorter than the mismatch answer, since "missing_token" has 13 letters against 14.
constexpr std::string_view kMissingToken =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Type: application/json\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Content-Length: 25\r\n"
    "Connection: close\r\n"
    "\r\n"
    R"({"error":"missing_token"})";

TEST(AuthAnswers, HaveTheirExactSizes) {
  EXPECT_EQ(kNoContent.size(), 166u);
  EXPECT_EQ(kOk.size(), 137u);
  EXPECT_EQ(kStateMismatch.size(), 157u);
  EXPECT_EQ(kMissingToken.size(), 156u);
}

// http_json_response must reproduce the constants byte for byte, Content-Length included, from
// nothing but a status code and a body.
TEST(AuthAnswers, JsonAnswersAreBuiltFromStatusAndBody) {
  EXPECT_EQ(http_json_response(200, R"({"status":"ok"})"), kOk);
  EXPECT_EQ(http_json_response(400, R"({"error":"state_mismatch"})"), kStateMismatch);
  EXPECT_EQ(http_json_response(400, R"({"error":"missing_token"})"), kMissingToken);
}

// One query_param case: the raw request, the key searched for, and the decoded value, where
// nullopt means the key counts as absent.
struct QueryCase {
  const char* what;
  std::string request;
  std::string name;
  std::optional<std::string> expected;
};

// gtest prints a parameter through this on failure, so a failing case is named by its description
// instead of a dump of its bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.what; }

class QueryParam : public testing::TestWithParam<QueryCase> {};

// query_param is handed the whole request text, not just its target; the cases below show how far
// into it the search reaches.
TEST_P(QueryParam, Decodes) {
  const auto& c = GetParam();
  EXPECT_EQ(query_param(c.request, c.name), c.expected) << c.what;
}

// "é" is C3 A9 in the request; each byte becomes a character of its own.
const std::string kLatin1OfUtf8E = "\xC3\x83\xC2\xA9";  // "Ã©"

// The key matches anywhere in the target, path included, wherever it is followed by "=", and the
// value runs to the next "&" or space. "+" becomes a space. A "%" with fewer than two bytes left
// stays literal, but a "%" whose next two bytes do not parse as hex makes the whole key absent.
// Each decoded byte is read as one code point and written out as UTF-8, so %E9 yields two bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryParam,
    testing::Values(
        QueryCase{"plain value", "GET /callback?token=abc&state=s1 HTTP/1.1", "token", "abc"},
        QueryCase{"value runs to the end of the target",
                  "GET /callback?token=abc&state=s1 HTTP/1.1", "state", "s1"},
        QueryCase{"name not there", "GET /callback?token=abc HTTP/1.1", "state", std::nullopt},
        QueryCase{"empty value is present", "GET /callback?state=&token=t HTTP/1.1", "state", ""},
        QueryCase{"plus is a space", "GET /callback?state=a+b HTTP/1.1", "state", "a b"},
        QueryCase{"%2B is a plus", "GET /callback?state=a%2Bb HTTP/1.1", "state", "a+b"},
        QueryCase{"lower-case hex", "GET /callback?state=%2f%4a HTTP/1.1", "state", "/J"},
        QueryCase{"lone % at the end", "GET /callback?state=ab% HTTP/1.1", "state", "ab%"},
        QueryCase{"% and one byte at the end", "GET /callback?state=ab%4 HTTP/1.1", "state",
                  "ab%4"},
        QueryCase{"% and one byte before &", "GET /callback?state=ab%4&x=1 HTTP/1.1", "state",
                  "ab%4"},
        QueryCase{"% with non-hex makes it absent", "GET /callback?state=a%zzb HTTP/1.1", "state",
                  std::nullopt},
        QueryCase{"% followed by %4 makes it absent", "GET /callback?state=%%41 HTTP/1.1", "state",
                  std::nullopt},
        QueryCase{"one leading plus in the hex", "GET /callback?state=%+F HTTP/1.1", "state",
                  "\x0F"},
        QueryCase{"two plus signs are no number", "GET /callback?state=%++ HTTP/1.1", "state",
                  std::nullopt},
        QueryCase{"minus is no number", "GET /callback?state=%-1 HTTP/1.1", "state", std::nullopt},
        QueryCase{"trailing plus is no number", "GET /callback?state=%F+ HTTP/1.1", "state",
                  std::nullopt},
        QueryCase{"%00 is a NUL character", "GET /callback?state=a%00b HTTP/1.1", "state", "a\0b"s},
        QueryCase{"%E9 is U+00E9", "GET /callback?state=%E9 HTTP/1.1", "state", "\xC3\xA9"},
        QueryCase{"raw UTF-8 bytes stay separate characters",
                  "GET /callback?state=\xC3\xA9 HTTP/1.1", "state", kLatin1OfUtf8E},
        QueryCase{"a longer key ending in the name matches",
                  "GET /callback?xstate=p&state=q HTTP/1.1", "state", "p"},
        QueryCase{"the first occurrence wins", "GET /callback?state=p&state=q HTTP/1.1", "state",
                  "p"},
        QueryCase{"the path is searched too", "GET /state=p/callback?state=q HTTP/1.1", "state",
                  "p/callback?state=q"},
        QueryCase{"the target ends at the next space", "GET /callback?state=a b HTTP/1.1", "state",
                  "a"},
        QueryCase{"no space after the target", "GET /callback?state=s1", "state", std::nullopt},
        QueryCase{"no space at all", "GET/callback?state=s1", "state", std::nullopt},
        QueryCase{"name outside the target", "GET /callback HTTP/1.1\r\nX: state=s1", "state",
                  std::nullopt}),
    [](const testing::TestParamInfo<QueryCase>& param) {
      // The descriptions hold spaces and symbols that gtest does not accept in test names, so each
      // case is named by its index.
      return "case" + std::to_string(param.index);
    });

// One whole request against a server expecting expected_state: the exact answer it must get and
// the token it must leave stored.
struct RequestCase {
  const char* what;
  std::string request;
  std::string expected_state;
  std::string_view answer;
  std::optional<std::string> token;  // stored token; done is set exactly when there is one
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.what; }

class AnswerRequest : public testing::TestWithParam<RequestCase> {};

// Each case runs against a fresh state, so no case sees another case's token.
TEST_P(AnswerRequest, AnswersAndRecords) {
  const auto& c = GetParam();
  AuthServerState state(fields_expecting(c.expected_state));
  EXPECT_EQ(answer_request(c.request, state), c.answer) << c.what;
  const auto fields = state.get();
  EXPECT_EQ(fields.token, c.token) << c.what;
  EXPECT_EQ(fields.done, c.token.has_value()) << c.what;
  // No request shown here, accepted or refused, sets the error field.
  EXPECT_EQ(fields.error, std::nullopt) << c.what;
}

// Only a GET whose path starts with /callback is checked at all. Lower-case methods, other paths,
// POST and requests cut off before the full path get the 204. An empty or non-hex token gives
// missing_token. A state that is absent, undecodable or unequal in any byte or letter case gives
// state_mismatch, and that includes %C3%A9, which decodes to four bytes against the expected two.
// In the last case the raw byte 0xFF is first replaced by the three bytes of U+FFFD, and each of
// those then widens to two, so the stored token has six bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerRequest,
    testing::Values(
        RequestCase{"accepted callback",
                    "GET /callback?token=tok%2Ben&state=abc123 HTTP/1.1\r\nHost: x\r\n\r\n",
                    "abc123", kOk, "tok+en"},
        RequestCase{"pre-flight", "OPTIONS /callback HTTP/1.1\r\n\r\n", "abc123", kNoContent,
                    std::nullopt},
        RequestCase{"POST", "POST /callback?token=t&state=abc123 HTTP/1.1\r\n\r\n", "abc123",
                    kNoContent, std::nullopt},
        RequestCase{"another path", "GET /favicon.ico HTTP/1.1\r\n\r\n", "abc123", kNoContent,
                    std::nullopt},
        RequestCase{"method in lower case", "get /callback?token=t&state=abc123 HTTP/1.1", "abc123",
                    kNoContent, std::nullopt},
        RequestCase{"twelve bytes", "GET /callbac", "", kNoContent, std::nullopt},
        RequestCase{"empty", "", "", kNoContent, std::nullopt},
        RequestCase{"path merely beginning with /callback",
                    "GET /callbackfoo?token=t&state=abc123 HTTP/1.1", "abc123", kOk, "t"},
        RequestCase{"empty token", "GET /callback?token=&state=abc123 HTTP/1.1", "abc123",
                    kMissingToken, std::nullopt},
        RequestCase{"no token key", "GET /callback?state=abc123 HTTP/1.1", "abc123", kMissingToken,
                    std::nullopt},
        RequestCase{"token not a number after %", "GET /callback?token=a%zz&state=abc123 HTTP/1.1",
                    "abc123", kMissingToken, std::nullopt},
        RequestCase{"state in another letter case", "GET /callback?token=t&state=ABC123 HTTP/1.1",
                    "abc123", kStateMismatch, std::nullopt},
        RequestCase{"state longer", "GET /callback?token=t&state=abc1234 HTTP/1.1", "abc123",
                    kStateMismatch, std::nullopt},
        RequestCase{"state absent", "GET /callback?token=t HTTP/1.1", "abc123", kStateMismatch,
                    std::nullopt},
        RequestCase{"state not a number after %", "GET /callback?token=t&state=%zz HTTP/1.1", "",
                    kStateMismatch, std::nullopt},
        RequestCase{"no space after the target", "GET /callback?token=t&state=abc123", "abc123",
                    kStateMismatch, std::nullopt},
        RequestCase{"empty expected state matches an empty state",
                    "GET /callback?token=t&state= HTTP/1.1", "", kOk, "t"},
        RequestCase{"empty expected state against no state", "GET /callback?token=t HTTP/1.1", "",
                    kStateMismatch, std::nullopt},
        RequestCase{"decoded UTF-8 is not re-assembled",
                    "GET /callback?token=t&state=%C3%A9 HTTP/1.1", "\xC3\xA9", kStateMismatch,
                    std::nullopt},
        RequestCase{"ill-formed bytes become U+FFFD before decoding",
                    "GET /callback?token=\xFF&state=s HTTP/1.1", "s", kOk,
                    "\xC3\xAF\xC2\xBF\xC2\xBD"}),
    [](const testing::TestParamInfo<RequestCase>& param) {
      return "case" + std::to_string(param.index);
    });

// One log case: the request, the expected state, and the text the single callback line must end
// with.
struct LogCase {
  const char* what;
  std::string request;
  std::string expected_state;
  std::string line;  // after "[lumivane_lib::auth_server][INFO] [lumivane:auth] callback: "
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.what; }

class CallbackLog : public testing::TestWithParam<LogCase> {};

// Only the log line is checked here; the answer is discarded.
TEST_P(CallbackLog, ShowsLengthsAndPrefixes) {
  const auto& c = GetParam();
  test::LogCapture capture;
  AuthServerState state(fields_expecting(c.expected_state));
  (void)answer_request(c.request, state);
  // ElementsAre demands exactly one message, so one request logs one callback line and nothing
  // more.
  EXPECT_THAT(
      capture.messages(),
      testing::ElementsAre("[lumivane_lib::auth_server][INFO] [lumivane:auth] callback: " + c.line))
      << c.what;
}

// The line shows the token only by its length. The state and the expected state are cut to at most
// eight bytes without splitting a character, and only then escaped. For example, %E9%E9+ decodes
// to two two-byte characters and a space, so token_len=5. An expected state of "\n\x1b[2Jabcdef"
// is first cut to its first eight bytes, ending at "c", and the escapes added afterwards do not
// count toward the eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackLog,
    testing::Values(
        LogCase{"no parameters", "GET /callback HTTP/1.1", "abc",
                "token_len=0 state=None expected=abc"},
        LogCase{"short values whole", "GET /callback?token=secret&state=abc HTTP/1.1", "abc",
                "token_len=6 state=Some(\"abc\") expected=abc"},
        LogCase{"prefixes of eight bytes",
                "GET /callback?token=%41%42&state=0123456789abcdef HTTP/1.1", "fedcba9876543210",
                "token_len=2 state=Some(\"01234567\") expected=fedcba98"},
        LogCase{"empty values", "GET /callback?token=&state= HTTP/1.1", "",
                "token_len=0 state=Some(\"\") expected="},
        LogCase{"quote and backslash escaped", "GET /callback?state=a%22b%5Cc HTTP/1.1", "x",
                "token_len=0 state=Some(\"a\\\"b\\\\c\") expected=x"},
        LogCase{"controls escaped", "GET /callback?state=%0A%0D%09%00%1B%7F HTTP/1.1", "x",
                "token_len=0 state=Some(\"\\n\\r\\t\\0\\u{1b}\\u{7f}\") expected=x"},
        LogCase{"C1 controls and invisible spaces escaped",
                "GET /callback?state=%85%A0%AD%E9 HTTP/1.1", "x",
                "token_len=0 state=Some(\"\\u{85}\\u{a0}\\u{ad}\xC3\xA9\") expected=x"},
        LogCase{"the cut never splits a character",
                // 7 ASCII bytes, then "Ã" (2 bytes) would end at byte 9.
                "GET /callback?state=abcdefg\xC3\xA9 HTTP/1.1", "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                "token_len=0 state=Some(\"abcdefg\") expected=a\xC3\xA9\xC3\xA9\xC3\xA9"},
        LogCase{"controls of the expected state escaped after the cut",
                "GET /callback?state=s HTTP/1.1", "\n\x1b[2Jabcdef",
                "token_len=0 state=Some(\"s\") expected=\\n\\u{1b}[2Jabc"},
        LogCase{"token length counts decoded bytes", "GET /callback?token=%E9%E9+&state=s HTTP/1.1",
                "s", "token_len=5 state=Some(\"s\") expected=s"}),
    [](const testing::TestParamInfo<LogCase>& param) {
      return "case" + std::to_string(param.index);
    });

// The same state serves both requests: the first is accepted, the second carries a wrong state,
// and neither log line may hold the token text.
TEST(CallbackLog, NeverShowsTheToken) {
  test::LogCapture capture;
  AuthServerState state(fields_expecting("s"));
  (void)answer_request("GET /callback?token=VERYSECRET&state=s HTTP/1.1", state);
  (void)answer_request("GET /callback?token=VERYSECRET&state=wrong HTTP/1.1", state);
  EXPECT_THAT(capture.lines(), Not(Contains(HasSubstr("VERYSECRET"))));
  // Two lines for two requests: the second request still logs even though the first already stored
  // the token.
  EXPECT_THAT(capture.lines(), testing::SizeIs(2));
}

}  // namespace
}  // namespace lumivane::auth_server
