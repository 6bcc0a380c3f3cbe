// The stored custom options: one settings key per field, and a marker written last.
#include <optional>
#include <type_traits>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/location/LocationService.hpp"
#include "tracking/OrvaneCustomTracking.hpp"

namespace tarvolin {

namespace {

// The stored format: these texts are what matters.
constexpr char kOptionsSaved[] = "customoptionset";
constexpr char kDesiredAccuracy[] = "customaccuracy";
constexpr char kActivityType[] = "customactivityType";

/// Calls `each(field, key)` for every field stored under a key of its own kind, in field order:
/// all but the accuracy and the activity type, which are stored in a form of their own.
template <class Record, class Each>
void forEachPlainField(Record& record, Each&& each) {
  each(record.useVisits, "customuseVisits");
  each(record.showsBackgroundLocationIndicator, "customshowBlueBar");
  each(record.distanceFilter, "customdistanceFilter");
  each(record.useSignificant, "customuseSignificant");
  each(record.useRegionMonitoring, "customuseRegionMonitoring");
  each(record.useDynamicGeofencRadius, "customuseDynamicGeofencRadius");
  each(record.geofenceRadius, "customgeofenceRadius");
  each(record.allowBackgroundLocationUpdates, "customallowBackgroundLocationUpdates");
  each(record.pausesLocationUpdatesAutomatically, "custompausesLocationUpdatesAutomatically");
  each(record.useStandardLocationServices, "customuseStandardLocationServices");
  each(record.accuracyFilter, kCustomAccuracyFilter);
  each(record.updateInterval, "customUpdateInterval");
}

void store(const char* key, bool value) {
  SharedUtil::setDefaultBoolean(value, key);
}
void store(const char* key, double value) {
  SharedUtil::setDefaultDouble(value, key);
}
void store(const char* key, std::int64_t value) {
  SharedUtil::setDefaultInteger(value, key);
}

/// The stored value when it has the field's kind (a whole number counts as a double too).
template <class T>
std::optional<T> stored(const platform::DefaultsSuite& suite, const char* key) {
  if constexpr (std::is_same_v<T, bool>) {
    return suite.flag(key);
  } else if constexpr (std::is_same_v<T, double>) {
    if (auto real = suite.real(key)) return real;
    if (const auto value = suite.value(key); value && value->integer()) {
      return static_cast<double>(*value->integer());
    }
    return std::nullopt;
  } else {
    // Only a value stored as an integer: the suite's integer read would also truncate doubles.
    const auto value = suite.value(key);
    return value ? value->integer() : std::nullopt;
  }
}

}  // namespace

void OrvaneCustomTracking::saveCustomOptions(const Options& options) {
  if (options) {
    if (const auto accuracy = options->desiredAccuracy.get()) setDescireAccuracy(*accuracy);
    if (const auto activity = options->activityType.get()) setActivityType(*activity);
    forEachPlainField(*options, [](const auto& field, const char* key) {
      if (const auto value = field.get()) store(key, *value);
    });
  }
  SharedUtil::setDefaultBoolean(true, kOptionsSaved);
}

OrvaneCustomTracking::Options OrvaneCustomTracking::getCustomOptions() {
  auto record = std::make_shared<TarvolinTrackingCustomMethods>();
  auto suite = SharedUtil::userDefaultValue();
  if (!suite || suite->flag(kOptionsSaved) != true) return record;
  record->desiredAccuracy = getDescireAccuracy();
  record->activityType = getActivityType();
  forEachPlainField(*record, [&suite](auto& field, const char* key) {
    using Value = typename std::remove_reference_t<decltype(field)>::value_type;
    field = stored<Value>(*suite, key);
  });
  return record;
}

void OrvaneCustomTracking::setDescireAccuracy(LocationAccuracy accuracy) {
  // Stored as the raw value plus one. A value that is none of the accuracies (a host may cast
  // any integer, the largest among them) is stored as missing: it reads back as the fallback
  // it would read back as anyway, and adding one never overflows.
  const auto known = locationAccuracyFromRaw(static_cast<std::int64_t>(accuracy));
  SharedUtil::setDefaultInteger(known ? static_cast<std::int64_t>(*known) + 1 : 0,
                                kDesiredAccuracy);
}

LocationAccuracy OrvaneCustomTracking::getDescireAccuracy() {
  const std::int64_t stored = SharedUtil::getDefaultInteger(kDesiredAccuracy);
  // Stored as the raw value plus one; 0 is a missing key. Checked first so that the
  // subtraction stays in range.
  if (stored < 1) return LocationAccuracy::hundredMeters;
  return locationAccuracyFromRaw(stored - 1).value_or(LocationAccuracy::hundredMeters);
}

double OrvaneCustomTracking::getLocationDesiredAccuracy(LocationAccuracy option) {
  switch (option) {
    case LocationAccuracy::bestForNavigation:
      return platform::kLocationAccuracyBestForNavigation;
    case LocationAccuracy::best:
      return platform::kLocationAccuracyBest;
    case LocationAccuracy::nearestTenMeters:
      return platform::kLocationAccuracyNearestTenMeters;
    case LocationAccuracy::hundredMeters:
    case LocationAccuracy::fallback:
      return platform::kLocationAccuracyHundredMeters;
    case LocationAccuracy::kilometer:
      return platform::kLocationAccuracyKilometer;
  }
  return platform::kLocationAccuracyHundredMeters;
}

void OrvaneCustomTracking::setActivityType(ActivityType type) {
  SharedUtil::setDefaultInteger(static_cast<std::int64_t>(type), kActivityType);
}

ActivityType OrvaneCustomTracking::getActivityType() {
  const std::int64_t stored = SharedUtil::getDefaultInteger(kActivityType);
  if (stored >= static_cast<std::int64_t>(ActivityType::Other) &&
      stored <= static_cast<std::int64_t>(ActivityType::Airborne)) {
    return static_cast<ActivityType>(stored);
  }
  return ActivityType::AutomotiveNavigation;
}

}  // namespace tarvolin
