#pragma once
// The end of a process that cannot go on: a bad build or a start-up step the
// program needs.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumivane {

// The message and a newline on standard error, then abort (the status is
// non-zero).
[[noreturn]] inline void panic(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumivane
