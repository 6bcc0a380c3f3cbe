#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/storage/Value.hpp"

namespace tarvolin::platform {
namespace {

// A stored date is a count of nanoseconds; a count a date cannot hold is refused, never read as
// another moment.
TEST(Value, StoredDatesKeepTheirMomentOrAreRefused) {
  using std::chrono::nanoseconds;
  const std::int64_t last = std::numeric_limits<std::int64_t>::max();
  const std::pair<nlohmann::json, std::optional<Value>> cases[] = {
      {{{"date", 1'614'834'367'089'000'000}}, Value(Date(nanoseconds(1'614'834'367'089'000'000)))},
      {{{"date", -1}}, Value(Date(nanoseconds(-1)))},
      {{{"date", last}}, Value(Date::max())},
      {{{"date", static_cast<std::uint64_t>(last) + 1}}, std::nullopt},
      {{{"date", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt},
      {{{"date", 1.5}}, std::nullopt},
  };
  for (const auto& [stored, value] : cases) EXPECT_EQ(Value::fromJson(stored), value) << stored;
  // What is written reads back, at both ends.
  for (const Date date : {Date::min(), Date::max(), Date()}) {
    EXPECT_EQ(Value::fromJson(nlohmann::json::parse(Value(date).toJson().dump())), Value(date));
  }
}

}  // namespace
}  // namespace tarvolin::platform
