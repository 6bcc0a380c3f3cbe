// A console that keeps every printed line for the test to read.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Console.hpp"

namespace tarvolin::testing {

class CapturingConsole final : public platform::Console {
 public:
  void printLine(std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

/// Installs a fresh capturing console in the environment.
std::shared_ptr<CapturingConsole> installCapturingConsole();

}  // namespace tarvolin::testing
