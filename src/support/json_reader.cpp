#include "support/json_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/text.h"

namespace lumivane::json {
namespace {

using value_t = Json::value_t;

std::string backticked(std::string_view kind, std::string_view text) {
  std::string out(kind);
  out += " `";
  out += text;
  out += '`';
  return out;
}

template <std::integral T>
std::expected<T, std::string> read_integer(const Json& value, std::string_view expected) {
  switch (value.type()) {
    case value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (std::in_range<T>(number)) return static_cast<T>(number);
      return std::unexpected(invalid_value(value, expected));
    }
    case value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      if (std::in_range<T>(number)) return static_cast<T>(number);
      return std::unexpected(invalid_value(value, expected));
    }
    default:
      return std::unexpected(invalid_type(value, expected));
  }
}

// IEEE round-to-nearest of a double to float, without the undefined
// behaviour a plain cast has for magnitudes beyond the float range: past the
// midpoint between the largest float and 2^128 the result is infinity.
float nearest_float(double number) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  constexpr double kOverflowFrom = 0x1.ffffffp127;
  if (std::isnan(number)) return std::numeric_limits<float>::quiet_NaN();
  const double magnitude = std::fabs(number);
  if (magnitude <= kLargest) return static_cast<float>(number);
  const float rounded = magnitude >= kOverflowFrom ? std::numeric_limits<float>::infinity()
                                                   : std::numeric_limits<float>::max();
  return std::signbit(number) ? -rounded : rounded;
}

// Builds the parsed value from the parser's events, noting the first key
// repeated within one object (the finished value can no longer show it).
//
// It stands in for the library's own tree builder, which inserts each member
// into its object as soon as the key is read: growing an ordered object then
// copies the members already in it, and copying a deeply nested member
// recurses once per level until the stack runs out. Here an object's members
// are gathered in a plain vector, which moves them, and placed into the
// object once it is complete, in room reserved for all of them.
class TreeBuilder {
 public:
  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
  bool string(std::string& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    open_.emplace_back().is_object = true;
    return true;
  }
  bool key(std::string& key) {
    Open& object = open_.back();
    if (!object.keys.insert(key).second && !first_duplicate_) first_duplicate_ = key;
    object.key = std::move(key);
    return true;
  }
  bool end_object() {
    Open object = std::move(open_.back());
    open_.pop_back();
    Json value(value_t::object);
    auto& members = value.get_ref<Json::object_t&>();
    members.reserve(object.members.size());
    for (auto& [key, member] : object.members)
      members.emplace_back(std::move(key), std::move(member));
    return add(std::move(value));
  }

  bool start_array(std::size_t) {
    open_.emplace_back().is_object = false;
    return true;
  }
  bool end_array() {
    Open array = std::move(open_.back());
    open_.pop_back();
    Json value(value_t::array);
    value.get_ref<Json::array_t&>() = std::move(array.elements);
    return add(std::move(value));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    parse_error_ = error.what();
    return false;
  }

  const std::optional<std::string>& first_duplicate() const { return first_duplicate_; }
  const std::optional<std::string>& parse_error_text() const { return parse_error_; }
  Json take_result() { return std::move(result_); }

 private:
  // An object or array whose end has not been read yet.
  struct Open {
    bool is_object = false;
    std::vector<std::pair<std::string, Json>> members;  // an object's, in key order
    std::unordered_set<std::string> keys;
    std::string key;             // the key of the member being read
    std::vector<Json> elements;  // an array's
  };

  bool add(Json value) {
    if (open_.empty()) {
      result_ = std::move(value);
    } else if (Open& parent = open_.back(); !parent.is_object) {
      parent.elements.push_back(std::move(value));
    } else if (!first_duplicate_) {
      // With a duplicate the text is refused anyway; the members then no
      // longer matter.
      parent.members.emplace_back(std::move(parent.key), std::move(value));
    }
    return true;
  }

  std::vector<Open> open_;
  Json result_;
  std::optional<std::string> first_duplicate_;
  std::optional<std::string> parse_error_;
};

// nlohmann's messages start with an internal tag ("[json.exception.parse_error.101] ")
// that means nothing to a reader of the error, and quote the bytes last read,
// which need not be UTF-8: the text is made valid so it can travel as JSON.
std::string readable_parse_error(std::string_view message) {
  if (message.starts_with('[')) {
    const auto end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return utf8_lossy(message);
}

}  // namespace

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::int64_t, std::string> read_i64(const Json& value) {
  return read_integer<std::int64_t>(value, "i64");
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}

std::expected<std::int32_t, std::string> read_i32(const Json& value) {
  return read_integer<std::int32_t>(value, "i32");
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}

std::expected<float, std::string> read_f32(const Json& value) {
  switch (value.type()) {
    case value_t::number_unsigned:
      return static_cast<float>(value.get<std::uint64_t>());
    case value_t::number_integer:
      return static_cast<float>(value.get<std::int64_t>());
    case value_t::number_float:
      return nearest_float(value.get<double>());
    default:
      return std::unexpected(invalid_type(value, "f32"));
  }
}

std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(const Json& value) {
  if (value.is_null()) return std::optional<std::int64_t>{};
  return read_i64(value);
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case value_t::string:
      // Replacing invalid UTF-8 keeps the description total for values built
      // in code; parsed text is always valid.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case value_t::boolean:
      return backticked("boolean", value.get<bool>() ? "true" : "false");
    case value_t::number_unsigned:
      return backticked("integer", std::to_string(value.get<std::uint64_t>()));
    case value_t::number_integer:
      return backticked("integer", std::to_string(value.get<std::int64_t>()));
    case value_t::number_float:
      return backticked("floating point", float_text(value.get<double>()));
    case value_t::array:
      return "sequence";
    case value_t::object:
      return "map";
    case value_t::binary:
      return "byte array";
    case value_t::null:
    case value_t::discarded:
      break;
  }
  return "null";
}

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0.0) return out + "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), written.ptr);
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  const auto* exponent_begin = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
  std::from_chars(exponent_begin, exponent_text.data() + exponent_text.size(), exponent);

  // Position of the decimal point relative to the first digit: the value is
  // 0.DIGITS x 10^point.
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return backticked("missing field", name); }

std::string duplicate_field(std::string_view name) { return backticked("duplicate field", name); }

std::expected<void, std::string> read_record(const Json& value, std::string_view struct_name,
                                             std::span<const FieldReader> fields) {
  const std::string struct_text = "struct " + std::string(struct_name);

  if (value.is_array()) {
    // Every field has its place in the array, optional ones included.
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (index >= value.size()) {
        return std::unexpected(invalid_length(
            index, struct_text + " with " + std::to_string(fields.size()) + " elements"));
      }
      if (auto read = fields[index].read(value[index]); !read) return read;
    }
    if (value.size() > fields.size()) {
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    }
    return {};
  }

  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : value.items()) {
      for (std::size_t index = 0; index < fields.size(); ++index) {
        if (fields[index].name != key) continue;
        if (seen[index]) return std::unexpected(duplicate_field(key));
        seen[index] = true;
        if (auto read = fields[index].read(member); !read) return read;
        break;
      }
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
      if (!seen[index] && !fields[index].optional) {
        return std::unexpected(missing_field(fields[index].name));
      }
    }
    return {};
  }

  return std::unexpected(invalid_type(value, struct_text));
}

std::expected<Json, std::string> parse_rejecting_duplicates(std::string_view text) {
  TreeBuilder builder;
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder);
  // A duplicate seen before the text went wrong is the first fault in it.
  if (builder.first_duplicate())
    return std::unexpected(duplicate_field(*builder.first_duplicate()));
  if (!parsed)
    return std::unexpected(readable_parse_error(builder.parse_error_text().value_or("")));
  return builder.take_result();
}

}  // namespace lumivane::json
