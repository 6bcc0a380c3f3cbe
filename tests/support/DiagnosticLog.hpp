// The library's diagnostic log as a test reads it back.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::testing {

inline std::filesystem::path logFile() {
  return platform::Environment::current().sandbox()->caches() / "Orvane.log";
}

/// The messages of the log file, oldest first, without their time stamps.
inline std::vector<std::string> logMessages() {
  std::istringstream lines(platform::readFile(logFile()).value_or(""));
  std::vector<std::string> messages;
  constexpr std::size_t kStampAndGap = 19 + 8;  // "yyyy-MM-dd HH:mm:ss" and eight blanks
  for (std::string line; std::getline(lines, line);) {
    messages.push_back(line.size() >= kStampAndGap ? line.substr(kStampAndGap) : line);
  }
  return messages;
}

}  // namespace tarvolin::testing
