// The time between two moments, whichever moments they are. A Date counts nanoseconds in 64
// bits, so two Dates may lie further apart (over 292 years) than their plain difference counts,
// and that difference would overflow: the stamp of a fix, of a stored last position or of a
// date kept in the settings may be any moment a Date holds, the earliest and the latest
// included. Every difference of such moments is taken here.
#pragma once

#include <type_traits>

#include "platform/runtime/Clock.hpp"

namespace tarvolin::platform {

static_assert(std::is_same_v<Date::duration, Duration>);

/// The time from `from` to `to`, negative when `to` is earlier; held at the longest Duration
/// (either way) when the two lie further apart than a Duration counts. Exact otherwise.
constexpr Duration timeBetween(Date from, Date to) {
  Duration::rep difference = 0;
  if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(),
                             &difference)) {
    return to > from ? Duration::max() : Duration::min();
  }
  return Duration(difference);
}

}  // namespace tarvolin::platform
