// The console: one line at a time to standard output.
#pragma once

#include <mutex>
#include <string_view>

namespace tarvolin::platform {

class Console {
 public:
  virtual ~Console() = default;
  /// Prints the text followed by a line break; lines from several threads never interleave.
  virtual void printLine(std::string_view text) = 0;
};

class StdoutConsole final : public Console {
 public:
  void printLine(std::string_view text) override;

 private:
  std::mutex mutex_;
};

}  // namespace tarvolin::platform
