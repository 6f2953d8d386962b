#pragma once
// UTF-8 and Unicode text helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL bytes are valid characters.
bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Full Unicode lower-case mapping of UTF-8 text (ill-formed input is first
// made valid as by utf8_lossy), as GLib's g_utf8_strdown does it under the C
// locale: "İ" becomes "i" + U+0307, and a capital sigma becomes final "ς"
// whenever no letter follows it ("ΣΑΣ" → "σας", a lone "Σ" → "ς"). The same
// in every locale: no language's own rules, so "I" is "i" under tr_TR too.
std::string utf8_lower(std::string_view text);

// ASCII letters lower-cased, every other byte kept, the same in every locale
// (std::tolower follows LC_CTYPE, and under tr_TR leaves "I" as it is): for
// protocol text such as URI schemes and hosts, and toolkit theme names.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

// Text without leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text);

// The longest prefix of at most max_bytes bytes that ends on a character
// boundary (in ill-formed input, on a boundary of a maximal ill-formed
// subpart, the unit that utf8_lossy replaces).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Outside text (a window title, an application name, an address) made safe to
// put inside a log line: every control character is written as an escape, so
// the text can neither end the line and forge the next one nor send terminal
// commands to whoever reads the log. The escapes are those of every debug dump
// in the log (support/debug_text.h): NUL, tab, line feed and carriage return
// become \0 \t \n \r; the other C0 controls, DEL, the C1 controls
// U+0080..U+009F and the bidirectional formatting controls U+202A..U+202E and
// U+2066..U+2069 (which would reorder how the rest of the line reads) become
// \u{hex} (\u{1b}, \u{7f}, \u{9b}, \u{202e}). Every other
// byte is kept as it is, ill-formed UTF-8 included, and a backslash stays a
// backslash.
std::string escape_log_controls(std::string_view text);

// "{action} {subject}: {reason}" for a log line, subject and reason escaped
// as above: both may quote outside text (a page's path or address, and a
// library's message that repeats it).
std::string failure_log_line(std::string_view action, std::string_view subject,
                             std::string_view reason);

}  // namespace lumivane
