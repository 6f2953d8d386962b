#pragma once
#include <string_view>

namespace lumivane {

// The program's version text: shown in the start-up log, the audio diagnostic
// log's header and the safety acknowledgement.
inline constexpr std::string_view kVersion = "0.2.14";

}  // namespace lumivane
