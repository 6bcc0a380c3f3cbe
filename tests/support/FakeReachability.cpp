/*
 * Produces monitors from the simulated network. When failStart_ is set, each new monitor is
 * wrapped so that it refuses to start.
 */
#include "support/FakeReachability.hpp"

#include "platform/Environment.hpp"

namespace tarvolin::testing {

namespace {

class RefusingMonitor final : public platform::ReachabilityMonitor {
 public:
  explicit RefusingMonitor(std::unique_ptr<platform::ReachabilityMonitor> monitor)
      : monitor_(std::move(monitor)) {}
  // It never starts, so it never posts. Stopping does nothing.
  bool startNotifier() override { return false; }
  void stopNotifier() override {}
  // The connection still comes from the wrapped simulated monitor.
  platform::ConnectionKind connection() const override { return monitor_->connection(); }

 private:
  std::unique_ptr<platform::ReachabilityMonitor> monitor_;
};

}  // namespace

std::unique_ptr<platform::ReachabilityMonitor> FakeReachability::makeMonitor() {
  auto monitor = network_.makeMonitor();
  // The flag is read here, when the monitor is made. Monitors made earlier keep the behavior they
  // were made with.
  if (failStart_) return std::make_unique<RefusingMonitor>(std::move(monitor));
  return monitor;
}

std::shared_ptr<FakeReachability> installFakeReachability() {
  auto fake = std::make_shared<FakeReachability>();
  platform::Environment::current().setReachability(fake);
  return fake;
}

}  // namespace tarvolin::testing
