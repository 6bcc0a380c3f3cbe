/*
 * Stores and judges the trackers' state through the settings suite. Fixes are saved as the last
 * position and read back by getLastLocation. speedCalculate measures from that position, and the
 * speeds go into a newest-first window that getSpeed averages into a radius band.
 * filterAndAddLocation checks a fix's age, its accuracy and the limit of the stored tracking mode.
 * getCurrentLcoation30After compares the trip-start time stored by BaseCLManager with the clock.
 */
#include "tracking/LocationUtilsFilter.hpp"

#include <chrono>
#include <climits>
#include <cmath>
#include <numeric>
#include <optional>

#include "foundation/LoggerManager.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "platform/device/Device.hpp"
#include "platform/runtime/TimeBetween.hpp"

namespace tarvolin::LocationUtils {

namespace {

using platform::Value;

// A fix stamped more than this before now is refused.
constexpr auto kMaximumAge = std::chrono::seconds(10);
// A trip-start request waits strictly longer than this before it accepts a fix of any accuracy.
constexpr auto kTripStartWait = std::chrono::seconds(3);

void flushSettings() {
  if (auto suite = SharedUtil::userDefaultValue()) suite->flush();
}

// Stored numbers may be reals or integers; both are read as doubles, and anything else is
// rejected.
std::optional<double> number(const Value& value) {
  if (auto real = value.real()) return *real;
  if (auto integer = value.integer()) return static_cast<double>(*integer);
  return std::nullopt;
}

/// The custom mode's limit; absent when no number is stored.
std::optional<double> customAccuracyLimit() {
  auto suite = SharedUtil::userDefaultValue();
  if (!suite) return std::nullopt;
  auto value = suite->value(kCustomAccuracyFilter);
  return value ? number(*value) : std::nullopt;
}

// Each mode has a fixed limit in metres; custom reads its limit from the settings.
std::optional<double> accuracyLimit() {
  switch (SaveUtilis::getTrackingOptions()) {
    case TarvolinTrackingMode::passive:
      return 100.0;
    case TarvolinTrackingMode::reactive:
      return 75.0;
    case TarvolinTrackingMode::active:
      return 50.0;
    case TarvolinTrackingMode::custom:
      return customAccuracyLimit();
  }
  // Reached only for a value outside the listed modes; such a value gets the passive limit.
  return 100.0;
}

platform::Date now() {
  return platform::Environment::current().clock()->now();
}

// Formats the window for the log, for example "[12, 9.5]".
std::string listText(const std::vector<double>& speeds) {
  std::string text = "[";
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    if (i > 0) text += ", ";
    text += decimalText(speeds[i]);
  }
  return text + "]";
}

}  // namespace

void saveLocation(const Location& fix) {
  saveLocation(fix, std::nullopt);
}

void saveLocation(const Location& fix, const std::optional<std::vector<double>>& speeds) {
  // One write for all the values: this runs for every position.
  Value::Dictionary values = {
      {kOrvaneLatitude, Value(fix.coordinate().latitude)},
      {kOrvaneLongitude, Value(fix.coordinate().longitude)},
      {kOrvaneHorizontalAccuracy, Value(fix.horizontalAccuracy())},
      {kOrvaneTimeStamp, Value(fix.timestamp())},
  };
  // The speed window goes into the same write, so the position and the window are stored together.
  if (speeds) values.emplace(kOrvaneSpeed, Value(Value::List(speeds->begin(), speeds->end())));
  // Each write of the suite is on disk when it returns: nothing is left to flush.
  SharedUtil::setDefaults(std::move(values));
}

Location getLastLocation() {
  const double latitude = SharedUtil::getDefaultDouble(kOrvaneLatitude);
  const double longitude = SharedUtil::getDefaultDouble(kOrvaneLongitude);
  const double accuracy = SharedUtil::getDefaultDouble(kOrvaneHorizontalAccuracy);
  const platform::Date time = SharedUtil::getDefaultDate(kOrvaneTimeStamp);
  // A zero latitude or longitude means no position: both are returned as 0 and the accuracy is
  // dropped, but the stored time is kept.
  if (latitude == 0.0 || longitude == 0.0) return Location({0.0, 0.0}, 0.0, 0.0, 0.0, time);
  return Location({latitude, longitude}, 0.0, accuracy, 0.0, time);
}

double speedCalculate(const Location& fix) {
  return speedCalculate(fix, getLastLocation());
}

double speedCalculate(const Location& fix, const Location& last) {
  // Without a last position the speed is 0.
  if (last.coordinate().latitude == 0.0 || last.coordinate().longitude == 0.0) return 0.0;
  const double metres = fix.distance(last);
  // The last position's time comes from the settings file and may be any date.
  const double seconds = platform::secondsBetween(last.timestamp(), fix.timestamp());
  // The same place at the same time gives 0/0, which is NaN; a move at the same time gives +inf; a
  // fix older than the last position gives a negative value.
  double metresPerSecond = metres / seconds;
  // No movement in no time, or a fix older than the last one, counts as standing still.
  if (std::isnan(metresPerSecond) || metresPerSecond < 0.0) metresPerSecond = 0.0;
  // Converted from m/s to km/h: 10 m in 4 s is 2.5 m/s, which becomes 9 km/h.
  return roundToInt(metresPerSecond * 3.6);
}

bool isLastPosition(const Location& fix, const Location& last) {
  if (last.coordinate().latitude == 0.0 || last.coordinate().longitude == 0.0) return false;
  using std::chrono::milliseconds;
  // Both times are cut to whole milliseconds, so a time stored less finely still matches its fix.
  return fix.coordinate() == last.coordinate() &&
         std::chrono::floor<milliseconds>(fix.timestamp()) ==
             std::chrono::floor<milliseconds>(last.timestamp());
}

int wholeKilometresPerHour(double speed) {
  const std::int64_t whole = toInt(speed);
  // Values that do not fit an int become 0.
  return whole >= INT_MIN && whole <= INT_MAX ? static_cast<int>(whole) : 0;
}

void saveSpeed(const Location& fix) {
  std::vector<double> speeds = getAllSpeed();
  // The newest speed goes at the front; the window is never trimmed here.
  speeds.insert(speeds.begin(), speedCalculate(fix));
  saveSpeeds(speeds);
}

void saveSpeeds(const std::vector<double>& speeds) {
  auto suite = SharedUtil::userDefaultValue();
  if (!suite) return;
  suite->set(kOrvaneSpeed, Value(Value::List(speeds.begin(), speeds.end())));
}

std::vector<double> getAllSpeed() {
  auto suite = SharedUtil::userDefaultValue();
  auto list = suite ? suite->list(kOrvaneSpeed) : std::nullopt;
  if (!list) return {};
  std::vector<double> speeds;
  speeds.reserve(list->size());
  for (const Value& value : *list) {
    auto speed = number(value);
    // One entry that is not a number discards the whole window.
    if (!speed) return {};
    speeds.push_back(*speed);
  }
  return speeds;
}

void deleteSpeed() {
  std::vector<double> speeds = getAllSpeed();
  if (speeds.empty()) return;
  // The back holds the oldest speed.
  speeds.pop_back();
  saveSpeeds(speeds);
}

void resetSpeed() {
  SharedUtil::removeKey(kOrvaneSpeed);
  // Flushed at once, so the removal is written out without waiting.
  flushSettings();
}

std::int64_t getSpeed(const std::vector<double>& speeds) {
  const double sum = std::accumulate(speeds.begin(), speeds.end(), 0.0);
  // An empty list divides 0 by 0; the NaN that results gives 100 below. For example, speeds 8, 12,
  // 10, 9, 11 average exactly 10, which falls in the first band (100 m); an average of 12 gives
  // 200.
  const double average = std::round(sum / static_cast<double>(speeds.size()));
  if (LoggerManager::isLoggingEnabled()) {
    auto& logger = LoggerManager::sharedInstance();
    logger.writeLocationToFile("Array Speed " + listText(speeds));
    logger.writeLocationToFile("Average Speed " + decimalText(average));
  }

  // Rows from slow to fast; a boundary value takes the slower band.
  struct Band {
    double upTo;
    std::int64_t radius;
  };
  constexpr Band kBands[] = {{10, 100}, {20, 200}, {30, 300}, {50, 400}, {70, 500}, {100, 700}};
  // NaN fails >= 0, so this one test rejects both NaN and negative averages.
  if (!(average >= 0.0)) return 100;  // negative or not a number
  for (const Band& band : kBands) {
    if (average <= band.upTo) return band.radius;
  }
  // Above 100 km/h, +inf included.
  return 1000;
}

bool filterAndAddLocation(const Location& fix) {
  // Only age beyond 10 s is refused; a fix stamped ahead of now passes this test.
  if (platform::timeBetween(fix.timestamp(), now()) > kMaximumAge) return false;
  const double accuracy = fix.horizontalAccuracy();
  // Negative marks an invalid fix; one that is not a finite number says nothing either.
  if (!std::isfinite(accuracy) || accuracy < 0.0) return false;
  const auto limit = accuracyLimit();
  // A custom mode with no stored number accepts any valid accuracy.
  return !limit || accuracy <= *limit;
}

LocationPtr newestLocation(const std::vector<LocationPtr>& locations) {
  LocationPtr newest;
  for (const auto& location : locations) {
    // The strict > keeps the first of several fixes with the same time; null entries are skipped.
    if (location && (!newest || location->timestamp() > newest->timestamp())) newest = location;
  }
  return newest;
}

std::string geofenceIdentifier() {
  // Each call appends a new UUID, so no two regions share an identifier.
  return std::string(KGeofenceRegionIdentifier) + platform::makeUuid();
}

bool getCurrentLcoation30After() {
  // The stored date may be any, the earliest and the latest included.
  return platform::timeBetween(SharedUtil::getDefaultDate(kCurrentLocationTimer), now()) >
         kTripStartWait;
}

}  // namespace tarvolin::LocationUtils
