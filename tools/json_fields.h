#pragma once
// Strict reading of the generators' JSON inputs: every key must be known and
// every value of the expected type, so a typo in config/ fails the build
// instead of silently leaving a setting at its default.
//
// These helpers throw InputError; each generator module catches it inside
// its own public functions and returns the message as an error value.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::tools {

struct InputError {
  std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw InputError{std::move(message)}; }

template <typename Json>
const Json& object_at(const Json& value, std::string_view where) {
  if (!value.is_object()) fail(std::string(where) + ": expected an object");
  return value;
}

template <typename Json>
void only_keys(const Json& object, std::initializer_list<std::string_view> known,
               std::string_view where) {
  for (const auto& [key, value] : object_at(object, where).items()) {
    bool found = false;
    for (std::string_view name : known) found = found || key == name;
    if (!found) fail(std::string(where) + ": unknown key \"" + key + "\"");
  }
}

template <typename Json>
const Json& member(const Json& object, std::string_view key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) fail(std::string(where) + ": missing key \"" + std::string(key) + "\"");
  return *it;
}

template <typename Json>
std::string string_member(const Json& object, std::string_view key, std::string_view where) {
  const auto& value = member(object, key, where);
  if (!value.is_string()) fail(std::string(where) + "." + std::string(key) + ": expected a string");
  return value.template get<std::string>();
}

template <typename Json>
std::vector<std::string> strings_member(const Json& object, std::string_view key,
                                        std::string_view where) {
  const auto& value = member(object, key, where);
  const std::string here = std::string(where) + "." + std::string(key);
  if (!value.is_array()) fail(here + ": expected a list of strings");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) fail(here + ": expected a list of strings");
    out.push_back(item.template get<std::string>());
  }
  return out;
}

template <typename Json>
bool bool_member(const Json& object, std::string_view key, std::string_view where) {
  const auto& value = member(object, key, where);
  if (!value.is_boolean())
    fail(std::string(where) + "." + std::string(key) + ": expected true or false");
  return value.template get<bool>();
}

template <typename Json>
double number_member(const Json& object, std::string_view key, std::string_view where) {
  const auto& value = member(object, key, where);
  if (!value.is_number()) fail(std::string(where) + "." + std::string(key) + ": expected a number");
  return value.template get<double>();
}

}  // namespace lumivane::tools
