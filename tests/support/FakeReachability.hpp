// Reachability the test sets: the simulated device's network, plus monitors that can be made to
// refuse their start.
#pragma once

#include <atomic>
#include <memory>

#include "platform/device/SimulatedReachability.hpp"

namespace tarvolin::testing {

class FakeReachability final : public platform::Reachability {
 public:
  bool isDefaultRouteReachable() const override { return network_.isDefaultRouteReachable(); }
  std::unique_ptr<platform::ReachabilityMonitor> makeMonitor() override;

  /// Sets the connection; Wifi and Cellular count as reachable. Started monitors post.
  void setConnection(platform::ConnectionKind kind) { network_.setConnection(kind); }
  platform::ConnectionKind connection() const { return network_.connection(); }
  /// Makes the next monitors refuse to start.
  void failNotifierStart(bool fail) { failStart_ = fail; }

 private:
  platform::SimulatedReachability network_;
  std::atomic<bool> failStart_{false};
};

/// Installs a fresh fake (reachable over Wi-Fi) in the environment.
std::shared_ptr<FakeReachability> installFakeReachability();

}  // namespace tarvolin::testing
