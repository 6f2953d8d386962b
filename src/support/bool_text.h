#pragma once
// A flag as log lines and stored preferences write it.

#include <string_view>

namespace lumivane {

constexpr std::string_view bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace lumivane
