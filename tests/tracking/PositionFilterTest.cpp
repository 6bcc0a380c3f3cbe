/*
 * Tests of the stored-position helpers: the last position kept in the settings, the speed in km/h
 * derived from it, the window of recent speeds under kOrvaneSpeed and the radius band its average
 * picks, the accuracy and age filter, the coordinate check, region identifiers and the trip timer.
 * Each test writes settings through SharedUtil, SaveUtilis or storeWindow and then reads the
 * result back through LocationUtils, LocationFilter or AppUtilis. Saves made earlier in a test
 * shape every later call in it, so the order of steps within a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "tracking/AppUtilisCoordinate.hpp"
#include "tracking/LocationFilter.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/TrackingFixture.hpp"

namespace tarvolin {
namespace {

using namespace std::chrono_literals;
using platform::Value;
using testing::fixAt;
using testing::northOf;

// The non-finite values are fed in as speeds, accuracies and coordinates; an infinite speed also
// comes out of a move made with no time elapsed.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
using testing::kHere;

class PositionFilterTest : public testing::TrackingFixture {
 protected:
  // Writes the window straight into the store as a list of numbers, without going through
  // saveSpeed, so a test can start from an exact window.
  static void storeWindow(const std::vector<double>& speeds) {
    SharedUtil::userDefaultValue()->set(kOrvaneSpeed,
                                        Value(Value::List(speeds.begin(), speeds.end())));
  }
};

TEST_F(PositionFilterTest, LastPositionExistsOnlyWithBothCoordinatesSet) {
  const auto t = now() - 5s;
  LocationUtils::saveLocation(fixAt(kHere, 12.5, t));
  const Location last = LocationUtils::getLastLocation();
  EXPECT_EQ(last.coordinate(), kHere);
  EXPECT_EQ(last.horizontalAccuracy(), 12.5);
  EXPECT_EQ(last.timestamp(), t);
  EXPECT_EQ(last.altitude(), 0.0);
  EXPECT_EQ(last.verticalAccuracy(), 0.0);

  // A latitude of 0 with a longitude set is no last position: 0, 0, speed 0, radius 100.
  storeWindow({1, 2, 3, 4});
  SharedUtil::setDefaultDouble(0.0, kOrvaneLatitude);
  EXPECT_EQ(LocationUtils::getLastLocation().coordinate(), (LocationCoordinate2D{0, 0}));
  const Location far = fixAt(northOf(kHere, 5000), 5, t + 1s);
  EXPECT_EQ(LocationUtils::speedCalculate(far), 0.0);
  EXPECT_EQ(LocationFilter::getPassiveRadius(far), 100);
  // The window of four is unchanged, so the radius call pushed no speed while there was no last
  // position.
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(PositionFilterTest, SpeedFromTheLastPosition) {
  const auto t = now();
  struct Case {
    const char* name;
    double metres;
    std::chrono::milliseconds after;
    double kmh;
  };
  // 500 m in 100 s is 5 m/s, or 18 km/h; 1 m in 3 s is 0.333 m/s, which gives 1.2 km/h after
  // rounding; no elapsed time gives 0 without a move and infinity with one; a negative gap gives
  // 0.
  const Case cases[] = {
      {"500 m in 100 s", 500, 100'000ms, 18.0},
      {"1 m in 3 s, rounded to four places", 1, 3'000ms, 1.2},
      {"no move at the same time", 0, 0ms, 0.0},
      {"a move at the same time", 20, 0ms, kInf},
      {"a fix older than the last position", 500, -100'000ms, 0.0},
  };
  LocationUtils::saveLocation(fixAt(kHere, 5, t));
  for (const auto& c : cases) {
    EXPECT_EQ(LocationUtils::speedCalculate(fixAt(northOf(kHere, c.metres), 5, t + c.after)), c.kmh)
        << c.name;
  }
  // The last position's time is read back from the settings file, which may hold any date: the
  // earliest lies further back than a nanosecond count reaches, and is simply long ago.
  LocationUtils::saveLocation(fixAt(kHere, 5, platform::Date::min()));
  EXPECT_EQ(LocationUtils::speedCalculate(fixAt(northOf(kHere, 500), 5, t)), 0.0);
}

TEST_F(PositionFilterTest, SpeedBandsAtTheirBoundaries) {
  struct Case {
    std::vector<double> speeds;
    std::int64_t radius;
  };
  // The average is rounded to a whole number before the band is chosen: 10.4 becomes 10 and gives
  // 100 m, 10.5 becomes 11 and gives 200 m; 100.4 gives 700 m, 100.5 gives 1000 m. Any infinite
  // entry makes the average infinite, which gives 1000 m. An empty window averages NaN and gives
  // 100 m, as does a negative speed.
  const Case cases[] = {
      {{0}, 100},
      {{10}, 100},
      {{10.4}, 100},
      {{10.5}, 200},
      {{20}, 200},
      {{30}, 300},
      {{50}, 400},
      {{70}, 500},
      {{100}, 700},
      {{100.4}, 700},
      {{100.5}, 1000},
      {{250}, 1000},
      {{kInf}, 1000},
      {{12, kInf}, 1000},
      {{-0.6}, 100},
      {{}, 100},
      {{12, 12, 13, 13, 14}, 200},  // 12.8 rounds to 13
  };
  for (const auto& [speeds, radius] : cases) {
    EXPECT_EQ(LocationUtils::getSpeed(speeds), radius) << ::testing::PrintToString(speeds);
  }
  // Each getSpeed call logs the window and its average with one decimal, so the final two lines
  // belong to the last case.
  const auto log = testing::logMessages();
  const std::vector<std::string> last(log.end() - 2, log.end());
  EXPECT_EQ(last, (std::vector<std::string>{"Array Speed [12.0, 12.0, 13.0, 13.0, 14.0]",
                                            "Average Speed 13.0"}));
  // These lines show that the infinite window logs inf and the empty window logs an average of
  // nan.
  for (const std::string line :
       {"Array Speed [inf]", "Average Speed inf", "Array Speed []", "Average Speed nan"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
}

TEST_F(PositionFilterTest, WindowOfFiveGivesTheRadiusAndKeepsFour) {
  const auto t = now() - 40s;
  LocationUtils::saveLocation(fixAt(kHere, 5, t));
  storeWindow({12, 13, 13, 14});

  // 100 m in 30 s is 12 km/h: the window [12, 12, 13, 13, 14] averages 12.8, so 200 m.
  const Location fix = fixAt(northOf(kHere, 100), 5, t + 30s);
  EXPECT_EQ(LocationFilter::getPassiveRadius(fix), 200);
  // The new 12 goes to the front and the oldest entry, 14, is dropped, which leaves four entries
  // for the next fix.
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{12, 12, 13, 13}));

  // Below five entries the radius is 100 and the window only grows.
  storeWindow({12, 13});
  EXPECT_EQ(LocationFilter::getPassiveRadius(fix), 100);
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{12, 12, 13}));
}

TEST_F(PositionFilterTest, LongGapRestartsTheWindow) {
  const auto t = now() - 90s;
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    double fixSpeed;
    std::int64_t radius;
    std::size_t windowAfter;
  };
  // 1500 m in 59 s is about 91.5 km/h, so with the four stored 90s the window of five averages
  // about 90 and gives 700 m. A gap of 60 s or more, or 59.5 s when the fix reports a speed of 0,
  // restarts the window with the new speed alone, and one entry is below five, so 100 m. A speed
  // of -1 stands for a fix that reports no speed.
  const Case cases[] = {
      {"59 s continues", 59'000ms, 3.0, 700, 4},
      {"59.5 s without a speed continues", 59'500ms, -1.0, 700, 4},
      {"59.5 s with speed 0 restarts", 59'500ms, 0.0, 100, 1},
      {"60 s restarts", 60'000ms, -1.0, 100, 1},
      {"75 s restarts", 75'000ms, 3.0, 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocationUtils::saveLocation(fixAt(kHere, 5, t));
    storeWindow({90, 90, 90, 90});
    const Location fix = fixAt(northOf(kHere, 1500), 5, t + c.gap, c.fixSpeed);
    EXPECT_EQ(LocationFilter::getPassiveRadius(fix), c.radius);
    const auto window = LocationUtils::getAllSpeed();
    ASSERT_EQ(window.size(), c.windowAfter);
    // After either path the newest entry is in front and equals the speed computed for the same
    // fix.
    EXPECT_EQ(window.front(), LocationUtils::speedCalculate(fix));
  }

  // Without a last position nothing is pushed.
  SharedUtil::removeKey(kOrvaneLongitude);
  storeWindow({90});
  EXPECT_EQ(LocationFilter::getPassiveRadius(fixAt(kHere, 5, t)), 100);
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{90}));
}

TEST_F(PositionFilterTest, InfiniteSpeedIsStoredAndSurvivesAReopen) {
  const auto t = now();
  LocationUtils::saveLocation(fixAt(kHere, 5, t));
  storeWindow({12, 12, 12});
  // The first save covers 30 m in no time and pushes infinity; the second has no move and no time
  // and pushes 0, so it ends up in front.
  LocationUtils::saveSpeed(fixAt(northOf(kHere, 30), 5, t));  // same time, another place
  LocationUtils::saveSpeed(fixAt(kHere, 5, t));               // same time, same place

  // A fresh store reads what this one left on disk.
  platform::Environment::current().setDefaults(nullptr);
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{0, kInf, 12, 12, 12}));
  EXPECT_EQ(LocationUtils::getSpeed(LocationUtils::getAllSpeed()), 1000);
}

TEST_F(PositionFilterTest, WindowReadsEmptyUnlessAListOfNumbers) {
  auto suite = SharedUtil::userDefaultValue();
  // Integer entries such as 7 read back as doubles; deleteSpeed drops the last entry.
  suite->set(kOrvaneSpeed, Value(Value::List{Value(12.5), Value(7)}));
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{12.5, 7}));
  LocationUtils::deleteSpeed();
  EXPECT_EQ(LocationUtils::getAllSpeed(), (std::vector<double>{12.5}));

  // A list that holds a string, a lone number or an empty list all read as an empty window, and
  // deleteSpeed then leaves the stored value unchanged.
  for (const Value& stored :
       {Value(Value::List{Value(12.5), Value("13")}), Value(12.5), Value(Value::List{})}) {
    suite->set(kOrvaneSpeed, stored);
    EXPECT_TRUE(LocationUtils::getAllSpeed().empty());
    LocationUtils::deleteSpeed();  // leaves what is there alone
    EXPECT_EQ(suite->value(kOrvaneSpeed), stored);
  }
  LocationUtils::resetSpeed();
  EXPECT_FALSE(suite->value(kOrvaneSpeed));
}

TEST_F(PositionFilterTest, FilterByAgeAndByEachModesLimit) {
  struct Case {
    std::int64_t mode;  // stored under "TrackingOption"
    double accuracy;
    bool passes;
  };
  // Stored modes 0 and 9 allow up to 100 m, 1 allows 75 m and 2 allows 50 m, each limit inclusive,
  // so x.5 above it fails. A negative, NaN or infinite accuracy fails in every mode, mode 3
  // included.
  const Case cases[] = {
      {0, 100, true}, {0, 100.5, false}, {9, 100, true},   {9, 100.5, false},  // 9 reads passive
      {1, 75, true},  {1, 75.5, false},  {2, 50, true},    {2, 50.5, false},
      {2, 0, true},   {0, -1, false},    {1, -1, false},   {2, -1, false},
      {3, -1, false}, {2, kNaN, false},  {3, kNaN, false}, {3, kInf, false},
  };
  for (const auto& [mode, accuracy, passes] : cases) {
    SharedUtil::setDefaultInteger(mode, kTrackingOption);
    EXPECT_EQ(LocationUtils::filterAndAddLocation(fixAt(kHere, accuracy, now())), passes)
        << "mode " << mode << ", accuracy " << accuracy;
  }

  // Custom mode: the stored number, or no limit when no number is stored.
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::custom);
  const auto custom = [&](double accuracy) {
    return LocationUtils::filterAndAddLocation(fixAt(kHere, accuracy, now()));
  };
  // Custom mode with no stored limit lets 5000 m through; an integer limit of 30 is inclusive; the
  // same limit stored as a string counts as no number, so there is no limit again.
  EXPECT_TRUE(custom(5000));
  SharedUtil::setDefaultInteger(30, kCustomAccuracyFilter);
  EXPECT_TRUE(custom(30));
  EXPECT_FALSE(custom(30.5));
  SharedUtil::setDefaultString("30", kCustomAccuracyFilter);
  EXPECT_TRUE(custom(5000));

  // Age: 10 s old passes, more fails; a fix from the future passes.
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
  // The age limit is 10 s inclusive, so 1 ms more already fails; a negative age, meaning a
  // timestamp in the future, passes.
  const std::pair<platform::Duration, bool> ages[] = {
      {10s, true}, {10'001ms, false}, {11s, false}, {-5s, true}};
  for (const auto& [age, passes] : ages) {
    EXPECT_EQ(LocationUtils::filterAndAddLocation(fixAt(kHere, 20, now() - age)), passes)
        << std::chrono::duration<double>(age).count() << " s";
  }
}

TEST_F(PositionFilterTest, CoordinateCheck) {
  // A zero latitude or a zero longitude is rejected, as are a latitude beyond 90, a longitude
  // beyond 180 and NaN, while the exact bounds 90 and 180 pass.
  const std::pair<LocationCoordinate2D, bool> cases[] = {
      {kHere, true},       {{-33.9, -70.6}, true}, {{0, 13.4}, false},  {{52.5, 0}, false},
      {{90.5, 13}, false}, {{52, 180.5}, false},   {{kNaN, 13}, false}, {{90, 180}, true},
  };
  for (const auto& [coordinate, usable] : cases) {
    EXPECT_EQ(AppUtilis::checkCoordinate(fixAt(coordinate, 5, now())), usable)
        << coordinate.latitude << ", " << coordinate.longitude;
  }
}

// Each identifier is the OrvaneSDKGeofence prefix followed by an upper-case UUID, and twenty calls
// give twenty distinct values.
TEST_F(PositionFilterTest, RegionIdentifiersAreFreshUpperCaseUuids) {
  const std::regex form(
      "OrvaneSDKGeofence"
      "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string id = LocationUtils::geofenceIdentifier();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The check is true only once more than 3 s have passed since kCurrentLocationTimer: false when
// the key is unset, false at exactly 3 s, true at 3 s plus 1 ms, and false for a stored date at
// the far end of the range.
TEST_F(PositionFilterTest, TripRuleIsThreeSecondsStrictly) {
  EXPECT_FALSE(LocationUtils::getCurrentLcoation30After());  // never set
  SharedUtil::setDefaultDate(now(), kCurrentLocationTimer);
  EXPECT_FALSE(LocationUtils::getCurrentLcoation30After());
  loop->advanceBy(3s);
  EXPECT_FALSE(LocationUtils::getCurrentLcoation30After());
  loop->advanceBy(1ms);
  EXPECT_TRUE(LocationUtils::getCurrentLcoation30After());
  // The settings file may hold any date, the latest one too.
  SharedUtil::setDefaultDate(platform::Date::max(), kCurrentLocationTimer);
  EXPECT_FALSE(LocationUtils::getCurrentLcoation30After());
}

}  // namespace
}  // namespace tarvolin
