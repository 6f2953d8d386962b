#include "support/debug_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumivane {
namespace {

TEST(DebugText, NamedEscapesAndHexForTheRest) {
  struct Case {
    unsigned code;
    bool named;
    const char* escape;
  };
  // The double quote has a named escape but the single quote does not, so it falls back to hex.
  const Case cases[] = {
      {'\0', true, "\\0"},      {'\t', true, "\\t"},      {'\n', true, "\\n"},
      {'\r', true, "\\r"},      {'"', true, "\\\""},      {'\\', true, "\\\\"},
      {0x01, false, "\\u{1}"},  {0x1B, false, "\\u{1b}"}, {0x7F, false, "\\u{7f}"},
      {0xA0, false, "\\u{a0}"}, {0xAD, false, "\\u{ad}"}, {'\'', false, "\\u{27}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_named_escape(c.code), c.named) << c.code;
    // Starting from "x" shows the escape is appended after existing text rather than replacing it.
    std::string out = "x";
    append_debug_escape(out, c.code);
    EXPECT_EQ(out, std::string("x") + c.escape) << c.code;
  }
}

}  // namespace
}  // namespace lumivane
