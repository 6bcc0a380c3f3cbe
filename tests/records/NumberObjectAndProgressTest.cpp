/*
 * Checks that NumberObject keeps its kind as part of equality and converts between kinds without
 * undefined casts, and that both trip progress records return each constructor argument unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvolin/NumberObject.hpp"
#include "tarvolin/TarvolinTripListener.hpp"
#include "tarvolin/TripStatusListener.hpp"

namespace tarvolin {
namespace {

TEST(NumberObjectTest, KeepsItsKindAndConvertsWithoutUndefinedCasts) {
  // A default object is the integer 0. Equality compares the kind as well as the value, so the
  // same value made as another kind is unequal.
  EXPECT_EQ(NumberObject().kind(), NumberObject::Kind::Integer);
  EXPECT_EQ(NumberObject(), NumberObject::withInteger(0));
  EXPECT_NE(NumberObject::withInteger(0), NumberObject::withDouble(0));
  EXPECT_NE(NumberObject::withDouble(1800), NumberObject::withFloat(1800));

  // Conversion to int64 truncates toward zero, so -2.9 gives -2 and 2.9f gives 2. NaN and 1e300,
  // which no int64 holds, give 0.
  EXPECT_EQ(NumberObject::withDouble(-2.9).int64Value(), -2);
  EXPECT_EQ(NumberObject::withFloat(2.9f).int64Value(), 2);
  EXPECT_EQ(NumberObject::withDouble(std::nan("")).int64Value(), 0);
  EXPECT_EQ(NumberObject::withDouble(1e300).int64Value(), 0);
  // Narrowing to float saturates: a double beyond float's range becomes the infinity of its sign.
  EXPECT_EQ(NumberObject::withDouble(1e300).floatValue(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(NumberObject::withDouble(-1e300).floatValue(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(NumberObject::withInteger(7).doubleValue(), 7.0);
}

TEST(TripProgressRecordsTest, CarryTheValuesInArgumentOrderUnchanged) {
  const double inf = std::numeric_limits<double>::infinity();
  const TarvolinTripListener listener("t1", 2.5, 100, 40, "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(listener.tripId(), "t1");
  EXPECT_EQ(listener.speed(), 2.5);
  EXPECT_EQ(listener.distance(), 100);
  EXPECT_EQ(listener.duration(), 40);
  EXPECT_EQ(listener.startedTime(), "2026-01-01T00:00:00.000Z");

  // A trip with no distance yet: the infinite pace is handed over as it is.
  const TripStatusListener status("t2", 0, 0, 30, "s", inf, 52.52, 13.405);
  EXPECT_EQ(status.tripId(), "t2");
  EXPECT_EQ(status.speed(), 0);
  EXPECT_EQ(status.distance(), 0);
  EXPECT_EQ(status.duration(), 30);
  EXPECT_EQ(status.startedTime(), "s");
  EXPECT_EQ(status.pace(), inf);
  EXPECT_EQ(status.latitude(), 52.52);
  EXPECT_EQ(status.longitude(), 13.405);
  // A NaN speed is also passed through. isnan is used because NaN never compares equal to itself.
  EXPECT_TRUE(std::isnan(TripStatusListener("t3", std::nan(""), 0, 0, "", 0, 0, 0).speed()));
}

}  // namespace
}  // namespace tarvolin
