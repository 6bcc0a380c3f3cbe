#include "platform/runtime/Clock.hpp"

#include <cmath>
#include <ctime>

namespace tarvolin::platform {

namespace {

// The whole seconds a Date holds from start to end. The second before the first and the last
// one are held in part: the first moment lies late in the one, the last early in the other.
constexpr auto kFirstSecond =
    std::chrono::ceil<std::chrono::seconds>(Date::min().time_since_epoch());
constexpr auto kLastSecond =
    std::chrono::floor<std::chrono::seconds>(Date::max().time_since_epoch());

}  // namespace

std::optional<Date> dateFrom(std::chrono::sys_seconds whole, Duration fraction) {
  using namespace std::chrono;
  const auto second = whole.time_since_epoch();
  if (fraction < Duration::zero() || fraction >= seconds(1)) return std::nullopt;
  if (second == kFirstSecond - seconds(1)) {
    // Counted back from the next second, which a Date holds whole.
    const auto next = duration_cast<Date::duration>(kFirstSecond);
    const auto back = duration_cast<Date::duration>(seconds(1) - fraction);
    if (back > next - Date::min().time_since_epoch()) return std::nullopt;
    return Date(next - back);
  }
  if (second < kFirstSecond || second > kLastSecond) return std::nullopt;
  const auto base = duration_cast<Date::duration>(second);
  if (second == kLastSecond && fraction > Date::max().time_since_epoch() - base) {
    return std::nullopt;
  }
  return Date(base + duration_cast<Date::duration>(fraction));
}

std::optional<Date> dateFromUnixSeconds(double seconds) {
  using namespace std::chrono;
  if (!std::isfinite(seconds)) return std::nullopt;
  const double whole = std::floor(seconds);
  // Both limits are about 9.2e9, exact as doubles; checked before the conversion to an integer.
  if (whole < static_cast<double>(kFirstSecond.count() - 1) ||
      whole > static_cast<double>(kLastSecond.count())) {
    return std::nullopt;
  }
  auto second = sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(whole)));
  auto nanos = std::llround((seconds - whole) * 1e9);
  if (nanos >= 1'000'000'000) {  // rounded up to the next second
    second += std::chrono::seconds(1);
    nanos = 0;
  }
  return dateFrom(second, nanoseconds(nanos));
}

double secondsBetween(Date from, Date to) {
  using Seconds = std::chrono::duration<double>;
  return (Seconds(to.time_since_epoch()) - Seconds(from.time_since_epoch())).count();
}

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
  // Digits written by hand, as this runs for every position; a date's years (1677 to 2262)
  // all have four.
  char text[] = "0000-00-00T00:00:00.000Z";
  const auto put = [&text](std::size_t at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) {
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    }
  };
  put(0, tm.tm_year + 1900, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  put(20, millis, 3);
  return std::string(text, sizeof text - 1);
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
