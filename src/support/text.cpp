#include "support/text.h"

#include <glib.h>

#include <array>
#include <cstdint>

#include "support/debug_text.h"

namespace lumivane {
namespace {

// One unit of a byte string read as UTF-8: a well-formed character, or a
// maximal ill-formed subpart (the longest start of a well-formed sequence
// that cannot be completed, at least one byte).
struct Unit {
  std::size_t length;
  bool valid;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Reads the unit at `pos` (pos < bytes.size()). The allowed range of the
// second byte depends on the lead byte; that is what rules out overlong
// forms, surrogates and values above U+10FFFF.
Unit read_unit(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {1, true};

  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false};
  }

  std::size_t taken = 1;
  while (taken < length) {
    if (pos + taken >= bytes.size()) return {taken, false};
    const auto byte = static_cast<unsigned char>(bytes[pos + taken]);
    if (!in(byte, low, high)) return {taken, false};
    low = 0x80;
    high = 0xBF;
    ++taken;
  }
  return {length, true};
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// UTF-8 encodings of the characters with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> kWhitespace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Length of the White_Space character that starts (or ends) `text`, or 0.
// Whole encodings are compared, and a lead byte never occurs inside another
// character, so a match is always a character of its own, also in text that
// is not valid UTF-8 elsewhere.
std::size_t leading_space(std::string_view text) {
  for (const auto space : kWhitespace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (const auto space : kWhitespace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

// The code point of one well-formed UTF-8 character.
char32_t code_point(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead;
  // The lead byte keeps 5, 4 or 3 value bits for a 2-, 3- or 4-byte form.
  char32_t value = lead & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  }
  return value;
}

// The characters past ASCII that a log line shows as escapes: the C1
// controls, and the bidirectional embeddings, overrides and isolates, which
// would otherwise reorder how the rest of the line reads on screen.
bool is_escaped_in_log(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr char32_t kCapitalIWithDotAbove = 0x130;
constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

// The well-formed character at `pos` of valid UTF-8 text.
struct Character {
  char32_t value;
  std::size_t length;
};

Character character_at(std::string_view valid, std::size_t pos) {
  const std::size_t length = read_unit(valid, pos).length;
  return {code_point(valid.substr(pos, length)), length};
}

void append_utf8(std::string& out, char32_t c) {
  std::array<gchar, 6> bytes{};
  const gint length = g_unichar_to_utf8(static_cast<gunichar>(c), bytes.data());
  out.append(bytes.data(), static_cast<std::size_t>(length));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Unit unit = read_unit(bytes, pos);
    if (!unit.valid) return false;
    pos += unit.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Unit unit = read_unit(bytes, pos);
    if (unit.valid) {
      out.append(bytes.substr(pos, unit.length));
    } else {
      out.append(kReplacement);
    }
    pos += unit.length;
  }
  return out;
}

// g_utf8_strdown would do this in one call, but it reads the process's
// LC_CTYPE and applies Turkish, Azeri and Lithuanian rules under those
// locales ("I" becomes a dotless "ı" under tr_TR), so names would match in
// one locale and not in another. The same mapping without a locale is the
// per-character table of g_unichar_tolower plus the two rules that
// g_utf8_strdown applies in every locale: U+0130 becomes two characters, and
// a capital sigma is final unless a letter follows it.
std::string utf8_lower(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const Character character = character_at(valid, pos);
    const char32_t c = character.value;
    pos += character.length;
    if (c == kCapitalIWithDotAbove) {
      out += "i\xCC\x87";  // i + COMBINING DOT ABOVE
    } else if (c == kCapitalSigma) {
      const bool letter_follows =
          pos < valid.size() && g_unichar_isalpha(character_at(valid, pos).value) == TRUE;
      append_utf8(out, letter_follows ? kSmallSigma : kFinalSigma);
    } else {
      append_utf8(out, g_unichar_tolower(c));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + read_unit(text, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string escape_log_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x20 || byte == 0x7F) {
      append_debug_escape(out, byte);
      ++pos;
      continue;
    }
    const Unit unit = read_unit(text, pos);
    // Only well-formed characters are controls: a lone 0x80..0x9F byte, or
    // the start of a bidirectional control cut short, is kept like any other
    // ill-formed byte.
    const std::string_view character = text.substr(pos, unit.length);
    if (unit.valid && is_escaped_in_log(code_point(character))) {
      append_debug_escape(out, static_cast<unsigned>(code_point(character)));
    } else {
      out.append(character);
    }
    pos += unit.length;
  }
  return out;
}

std::string failure_log_line(std::string_view action, std::string_view subject,
                             std::string_view reason) {
  std::string line(action);
  line += ' ';
  line += escape_log_controls(subject);
  line += ": ";
  line += escape_log_controls(reason);
  return line;
}

}  // namespace lumivane
