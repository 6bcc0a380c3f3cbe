// Location ids and the tracking-option word that every location message carries. Stateless and
// safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/Clock.hpp"

namespace tarvolin::AppUtilis {

/// A fresh object id: 24 lower-case hexadecimal digits of 12 bytes, namely the whole seconds
/// since 1970 as an unsigned 32-bit number (most significant byte first; a time outside
/// 0 to 2^32 - 1 seconds wraps), the top three bytes of a random 32-bit number, the top two
/// bytes of the process identifier taken as 32 bits ("0000" for any identifier below 65536)
/// and the top three bytes of a second random number. The time is the environment clock's.
std::string MongoObjectId();

/// The same id for a given moment and process identifier (the random parts still fresh).
std::string MongoObjectId(platform::Date now, std::uint32_t processIdentifier);

/// The id the location messages use: a fresh object id, made a second time in the unlikely case
/// that the first is not 24 characters long.
std::string getLocationId();

/// The word for the tracking mode stored under "TrackingOption": "passive", "balanced"
/// (reactive), "active" or "custom"; "passive" for nothing stored or any other number.
std::string getTrackingOptionValue();

}  // namespace tarvolin::AppUtilis
