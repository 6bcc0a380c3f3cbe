// What the trackers remember between fixes and how they judge a fix: the last used position, the
// window of recent speeds that sizes the exit region, the accuracy filter, the identifiers of the
// library's own regions and the trip-start rule.
//
// Nothing is kept in memory: every value lives in the settings suite, so it survives a restart
// and goes with the logout wipe. Each operation runs on the caller's thread (the trackers call
// them on the main queue); a sequence of them is not atomic, which is fine while one tracker runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvolin/Location.hpp"

namespace tarvolin::LocationUtils {

/// Stores the fix's latitude, longitude, horizontal accuracy and time as the last position.
void saveLocation(const Location& fix);
/// The same, and the speed window when one is given, in one write.
void saveLocation(const Location& fix, const std::optional<std::vector<double>>& speeds);
/// The last position (altitude and vertical accuracy 0); a position at 0, 0 when there is none,
/// that is when the stored latitude or longitude is 0.
Location getLastLocation();

/// The speed in km/h, rounded to four decimal places, from the last position to the fix: 0 with
/// no last position, for no movement at the same time, or for a fix older than the last
/// position; +inf for a move at the same time.
double speedCalculate(const Location& fix);
/// The same from a last position already read (one read of the settings for the two uses).
double speedCalculate(const Location& fix, const Location& last);

/// True when the fix is the last position itself: the same coordinate and the same time, to the
/// millisecond (so a time kept less finely still matches its fix); false when there is no last
/// position. That fix was sent already:
/// the region-exit path and the position path can both hand over the one that left the region,
/// and a restart of the updates delivers the latest fix again. Any other fix is new, also one
/// stamped earlier than the last position (a clock set back, or a last position stamped ahead
/// of the clock): it goes at speed 0 rather than never.
bool isLastPosition(const Location& fix, const Location& last);

/// A speed in km/h as the router takes it: the whole part, 0 where that does not fit an int
/// (not a number or infinite included).
int wholeKilometresPerHour(double speed);

/// Puts speedCalculate(fix) at the front of the speed window.
void saveSpeed(const Location& fix);
/// Stores the window as given, newest first.
void saveSpeeds(const std::vector<double>& speeds);
/// The speed window, newest first; empty when nothing, or not a list of numbers, is stored.
std::vector<double> getAllSpeed();
/// Drops the oldest speed; a missing or empty window stays as it is.
void deleteSpeed();
/// Removes the speed window.
void resetSpeed();

/// The exit-region radius in metres for the average of the speeds, rounded half away from zero:
/// up to 10 km/h 100, 20 200, 30 300, 50 400, 70 500, 100 700, above that 1000 (+inf
/// included); 100 for an empty list. A boundary belongs to the slower band. Logs the list and
/// the average.
std::int64_t getSpeed(const std::vector<double>& speeds);

/// True when the fix may be used: at most 10 s old, a valid (finite, non-negative) horizontal
/// accuracy, and within the stored mode's limit (passive 100 m, reactive 75 m, active 50 m,
/// custom the number under "customAccuracyFilter", no limit when none is stored).
bool filterAndAddLocation(const Location& fix);

/// The newest fix of a list: the one with the latest time, the first of those when several share
/// it; nullptr for an empty list.
LocationPtr newestLocation(const std::vector<LocationPtr>& locations);

/// A new identifier for one of the library's exit regions: "OrvaneSDKGeofence" followed by an
/// upper-case UUID.
std::string geofenceIdentifier();

/// True when the trip-start request stored under "currentLocationTimer" was made more than 3 s
/// ago; false when none is stored.
bool getCurrentLcoation30After();

}  // namespace tarvolin::LocationUtils
