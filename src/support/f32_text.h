#pragma once
// Text forms of 32-bit floats. Every float the program writes goes through
// here, so records, logs and diagnostics agree on one spelling: the shortest
// decimal text that reads back as the same 32-bit value.

#include <nlohmann/json.hpp>
#include <string>

namespace lumivane {

// Log form, without exponent and without a trailing ".0": 200, 15, 150.5,
// 0.025; "inf", "-inf" and "NaN" for values that are not finite.
std::string f32_log_text(float value);

// Exactly three decimals, rounded from the float's exact value: 0.025, 0.400;
// non-finite values as in the log form.
std::string f32_fixed3_text(float value);

// JSON form, exactly as f32_json(value) serialises: the same shortest digits,
// in fixed notation with ".0" for whole values while the decimal exponent is
// between -4 and 15 (200.0, 0.025, 0.0001, 100000.0), in exponent notation
// outside (1e-05, 1e+20); null when not finite.
std::string f32_json_text(float value);

// The JSON value that serialises to f32_json_text(value) in nlohmann::json.
nlohmann::ordered_json f32_json(float value);

}  // namespace lumivane
