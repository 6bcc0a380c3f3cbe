// Every "now" of the library reads the environment's Clock, so tests can move time by hand.
#pragma once

#include <chrono>
#include <string>

namespace tarvolin::platform {

using Date = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override { return std::chrono::system_clock::now(); }
};

/// "yyyy-MM-dd'T'HH:mm:ss.SSS" in UTC followed by "Z"; milliseconds are floored. Safe from any
/// thread.
std::string iso8601(Date date);

}  // namespace tarvolin::platform
