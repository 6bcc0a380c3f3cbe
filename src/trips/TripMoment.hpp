// One "now" of a trip-store operation, taken once and kept to the millisecond the stored time
// texts hold, so that a time counted up to it is counted again from exactly there.
#pragma once

#include <chrono>
#include <string>

#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"

namespace tarvolin {

struct TripMoment {
  platform::Date date;
  std::string text;  // ISO-8601, UTC, milliseconds

  static TripMoment now() {
    const auto date = std::chrono::floor<std::chrono::milliseconds>(
        platform::Environment::current().clock()->now());
    return {date, iso8601(date)};
  }
};

}  // namespace tarvolin
