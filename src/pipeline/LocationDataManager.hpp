// The router every accepted position goes through: running trips, the host, the count, the
// sending policy, then the broker, the offline queue or a stop. It keeps no state: each
// decision reads the settings, the network and the link at the moment of the call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tarvolin/Location.hpp"

namespace tarvolin {

class LocationDataManager {
 public:
  /// The one router, made on first use.
  static LocationDataManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<LocationDataManager> instance);

  LocationDataManager() = default;
  virtual ~LocationDataManager() = default;

  /// Routes one accepted position with its activity code ("S" or "M"), whether the host asked
  /// for it, its speed in whole km/h, and the location id and recorded time to use in place of
  /// new ones (when given and not empty). Runs on the caller's thread, in this order: running
  /// trips advance; with "LocationPublisher" off the host gets the position, it is counted and
  /// nothing else happens; with it on, a sending policy that refuses stops tracking (the host
  /// does not get the position); otherwise the host gets it, "Location Update <position>" is
  /// logged, and it is published (sendLocationDataMqtt) with network, queued without network
  /// while offline tracking is on, or else tracking stops.
  virtual void sendDataServer(const LocationPtr& location, const std::string& activity,
                              bool isManual, int speed,
                              const std::optional<std::string>& locationId = std::nullopt,
                              const std::optional<std::string>& recordedAt = std::nullopt);

  /// The REST route of one position: uploads it as one record and queues it for a later flush
  /// when the server does not accept it (the queuing happens on the HTTP client's thread).
  /// Nothing in the library routes positions this way.
  virtual void sendLocationDataHttp(const LocationPtr& location, const std::string& activity,
                                    bool isManual, int speed);

  /// Publishes the position when the link is connected; otherwise queues it and starts a
  /// connection. A publish the link's client refuses, one that could not be handed over
  /// because the link dropped meanwhile, and one that the broker did not acknowledge within the
  /// link's bound or before its session ended are queued as well (the last ones under the
  /// location id and time they were sent with, on the main queue); an acknowledgement that
  /// comes later removes that row again if it is still queued. While the account's pub/sub
  /// state is off the position is dropped. The host's delivery listener hears of a hand-over
  /// (Published) and of the broker's acknowledgement (Acknowledged) under the id the message
  /// carries.
  virtual void sendLocationDataMqtt(const LocationPtr& location, const std::string& activity,
                                    bool isManual, int speed,
                                    const std::optional<std::string>& locationId = std::nullopt,
                                    const std::optional<std::string>& recordedAt = std::nullopt);
};

}  // namespace tarvolin
