#include "shell/random_text.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lumivane::shell {

std::string random_hex(std::size_t byte_count, std::string_view purpose) {
  std::vector<unsigned char> bytes(byte_count);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fprintf(stderr, "lumivane: the system's random source failed; cannot make %.*s\n",
                 static_cast<int>(purpose.size()), purpose.data());
    std::abort();
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0x0F]);
  }
  return text;
}

}  // namespace lumivane::shell
