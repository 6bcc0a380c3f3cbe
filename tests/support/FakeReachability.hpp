// Reachability the test sets: the check answers the set value, and every started monitor posts
// its change notification on the main queue when the connection changes.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/device/Reachability.hpp"

namespace tarvolin::testing {

class FakeReachability final : public platform::Reachability {
 public:
  FakeReachability();
  ~FakeReachability() override;
  bool isDefaultRouteReachable() const override;
  std::unique_ptr<platform::ReachabilityMonitor> makeMonitor() override;

  /// Sets the connection; Wifi and Cellular count as reachable. Started monitors post.
  void setConnection(platform::ConnectionKind kind);
  platform::ConnectionKind connection() const;
  /// Makes the next monitors refuse to start.
  void failNotifierStart(bool fail);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

/// Installs a fresh fake (reachable over Wi-Fi) in the environment.
std::shared_ptr<FakeReachability> installFakeReachability();

}  // namespace tarvolin::testing
