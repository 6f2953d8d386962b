#pragma once
// The pieces every debug dump of text in a log line shares: quotes,
// backslashes and the common controls by name, any other character that is
// not shown as itself as \u{hex}. Which characters those are is the caller's
// choice, as is how a character shown as itself is written.

#include <fmt/format.h>

#include <string>

namespace lumivane {

// Whether the character has an escape by name (\0 \t \n \r \" \\); those are
// escaped whatever else the caller shows as itself.
constexpr bool has_named_escape(unsigned code) {
  switch (code) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\\':
      return true;
    default:
      return false;
  }
}

// Appends the escape of one character: its name when it has one, else
// \u{hex} in lower-case digits.
inline void append_debug_escape(std::string& out, unsigned code) {
  switch (code) {
    case '\0':
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      out += fmt::format("\\u{{{:x}}}", code);
  }
}

}  // namespace lumivane
