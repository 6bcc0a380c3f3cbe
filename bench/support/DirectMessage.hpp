// The raw baselines' location message: the JSON the library publishes for a position, built
// with nlohmann-json from values read once, in memory, the least any implementation must do.
#pragma once

#include <cstdint>
#include <string>

#include "tarvolin/Location.hpp"

namespace tarvolin::bench {

/// The publish options of an account that publishes and saves positions with the four device
/// keys switched on, location and trip events on, and battery monitoring on.
void useTypicalPublishOptions();

/// What the message holds besides the position, read once from the device and the settings.
struct MessageValues {
  std::string appState;
  std::int64_t battery = 0;
  std::string batteryState;
  bool authorised = false;
  bool servicesOn = false;
  bool network = false;
  std::string timeOffset;
  bool lowPower = false;
  std::string model;
  std::string brand;
  std::string os;
  std::string userId;
  std::string appId;
  std::string mode;

  static MessageValues read();
};

/// The message text for the position with the given id, time, activity and speed.
std::string directMessage(const MessageValues& values, const Location& location,
                          const std::string& locationId, const std::string& recordedAt,
                          const std::string& activity, std::int64_t speed);

/// A location id made the cheapest way (24 hex digits of a counter), and the time as the
/// message writes it, for a baseline that makes them per position.
std::string directLocationId(std::uint64_t n);
std::string directRecordedAt();

}  // namespace tarvolin::bench
