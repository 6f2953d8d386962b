#include "shell/random_text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lumivane::shell {
namespace {

// The kernel's random source, as getrandom(2) gives it once the pool is
// initialised. Taken straight from the kernel rather than through a crypto
// library: two small values per run need no library, and loading one costs
// the window's process 2 MiB.
bool fill_random(std::vector<unsigned char>& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string random_hex(std::size_t byte_count, std::string_view purpose) {
  std::vector<unsigned char> bytes(byte_count);
  if (!fill_random(bytes)) {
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
