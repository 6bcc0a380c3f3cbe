#include "platform/runtime/Clock.hpp"

#include <cstdio>
#include <ctime>

namespace tarvolin::platform {

std::string iso8601(Date date) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(date.time_since_epoch()).count();
  auto seconds = static_cast<std::time_t>(ms / 1000);
  auto millis = static_cast<int>(ms % 1000);
  if (millis < 0) {  // floor for dates before 1970
    millis += 1000;
    seconds -= 1;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buffer;
}

LocalTime localTime(Date date) {
  using namespace std::chrono;
  const std::time_t t = system_clock::to_time_t(floor<seconds>(date));
  std::tm tm{};
  LocalTime out;
  if (localtime_r(&t, &tm) == nullptr) return out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.secondsFromGMT = tm.tm_gmtoff;
  return out;
}

}  // namespace tarvolin::platform
