// The network of a simulated device: the host (or a test) says whether it is up and over which
// kind of connection. The check answers the value set; every started monitor posts its change
// notification on the main queue once right after its start and then whenever the connection
// changes.
#pragma once

#include <memory>

#include "platform/device/Reachability.hpp"

namespace tarvolin::platform {

class SimulatedReachability final : public Reachability {
 public:
  /// Starts reachable over Wi-Fi.
  SimulatedReachability();
  ~SimulatedReachability() override;
  SimulatedReachability(const SimulatedReachability&) = delete;
  SimulatedReachability& operator=(const SimulatedReachability&) = delete;

  bool isDefaultRouteReachable() const override;
  std::unique_ptr<ReachabilityMonitor> makeMonitor() override;

  /// Sets the connection; Wifi and Cellular count as reachable. Any thread.
  void setConnection(ConnectionKind kind);
  ConnectionKind connection() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvolin::platform
