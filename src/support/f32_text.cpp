#include "support/f32_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace lumivane {
namespace {

// Large enough for any float in fixed notation (up to 39 integer digits plus
// sign, point and fraction digits of the shortest form).
using Buffer = std::array<char, 128>;

std::string_view non_finite_text(float value) {
  if (std::isnan(value)) return "NaN";
  return std::signbit(value) ? "-inf" : "inf";
}

// The shortest decimal digits that read back as the same float, in whichever
// of fixed or exponent notation is shorter.
std::string shortest_text(float value) {
  Buffer buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string f32_log_text(float value) {
  if (!std::isfinite(value)) return std::string(non_finite_text(value));
  Buffer buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  return std::string(buffer.data(), result.ptr);
}

std::string f32_fixed3_text(float value) {
  if (!std::isfinite(value)) return std::string(non_finite_text(value));
  Buffer buffer{};
  // The float widens to double exactly, so three decimals round the float's
  // own value. to_chars writes a point in every locale, where printf's %.3f
  // would write the LC_NUMERIC one ("0,025" under de_DE).
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                    static_cast<double>(value), std::chars_format::fixed, 3);
  return std::string(buffer.data(), result.ptr);
}

std::string f32_json_text(float value) {
  // The JSON value decides the text, so hand-built JSON and serialised records
  // never disagree on the layout (fixed or exponent) of the same number.
  return f32_json(value).dump();
}

nlohmann::ordered_json f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // Storing static_cast<double>(value) would print its exact binary value
  // (0.025f as 0.02500000037252903). The double nearest to the float's
  // shortest text prints as that text, because nlohmann writes the shortest
  // digits of a double and a decimal of at most 9 digits survives the trip.
  const std::string text = shortest_text(value);
  double widened = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), widened);
  if (result.ec != std::errc{}) return static_cast<double>(value);
  return widened;
}

}  // namespace lumivane
