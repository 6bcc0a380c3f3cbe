// Where the coordinator reports what it does not hand to a handler: the console for refusals
// and outcomes of operations without one, the diagnostic log for the record.
#pragma once

#include <string>

#include "foundation/LoggerManager.hpp"
#include "platform/Environment.hpp"

namespace tarvolin::coordinator {

inline void print(const std::string& line) {
  platform::Environment::current().console()->printLine(line);
}

inline void log(const std::string& line) {
  LoggerManager::sharedInstance().writeLocationToFile(line);
}

inline std::string flagText(bool flag) {
  return flag ? "true" : "false";
}

}  // namespace tarvolin::coordinator
