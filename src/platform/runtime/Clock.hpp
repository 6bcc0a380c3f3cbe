// Every "now" of the library reads the environment's Clock, so tests can move time by hand.
//
// Two readings: the wall clock, for the moments that leave the process (message and log stamps,
// stored dates, ids), which a user or the network may set back or forward at any time; and the
// steady clock, for deadlines and bounds the process keeps itself, which only moves forward with
// real time. Timers of the main queue run on the steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvolin::platform {

using Date = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
/// A moment on the steady clock: comparable only with another one of the same process.
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  /// The wall clock.
  virtual Date now() const = 0;
  /// The steady clock.
  virtual SteadyTime steadyNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
};

/// The moment `whole` plus `fraction` (0 up to but not including a second) as a Date. A Date
/// counts nanoseconds in 64 bits and so holds 1677-09-21 to 2262-04-11 only: a moment outside
/// that is absent, never wrapped around to another one. Every time read from outside goes
/// through here.
std::optional<Date> dateFrom(std::chrono::sys_seconds whole, Duration fraction = Duration::zero());

/// Unix seconds (a fraction allowed) as a Date; absent when not finite or outside that range.
std::optional<Date> dateFromUnixSeconds(double seconds);

/// The seconds from `from` to `to`, negative when `to` is earlier. Counted in floating point:
/// two dates read from outside may lie further apart (over 292 years) than a Duration counts.
double secondsBetween(Date from, Date to);

/// "yyyy-MM-dd'T'HH:mm:ss.SSS" in UTC followed by "Z"; milliseconds are floored. Safe from any
/// thread.
std::string iso8601(Date date);

/// A moment on the local wall clock of the process's time zone (TZ rules apply; a process that
/// changes TZ calls tzset() itself).
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int64_t secondsFromGMT = 0;  // the zone's offset at that moment, east positive
};

/// The local time at the date, seconds floored. Safe from any thread.
LocalTime localTime(Date date);

}  // namespace tarvolin::platform
