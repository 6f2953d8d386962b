#pragma once
// Unguessable text from the system's strong random source, for page nonces
// and the per-run invoke key.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivane::shell {

// `byte_count` random bytes as lower-case hex. When the random source fails
// the process ends with a line naming `purpose`: a predictable value would
// defeat what it protects, and nothing safe can be done without one.
std::string random_hex(std::size_t byte_count, std::string_view purpose);

}  // namespace lumivane::shell
