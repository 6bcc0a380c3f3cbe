/*
 * Writes each line to standard output under a mutex, flushing after it so the line appears at
 * once.
 */
#include "platform/runtime/Console.hpp"

#include <cstdio>

namespace tarvolin::platform {

void StdoutConsole::printLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tarvolin::platform
