#include "platform/runtime/Process.hpp"

#include <stdlib.h>
#include <unistd.h>

namespace tarvolin::platform {

std::uint32_t processIdentifier() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint32_t randomUInt32() {
  // glibc's arc4random draws from getrandom(2), is thread-safe and cannot fail.
  return ::arc4random();
}

}  // namespace tarvolin::platform
