// Network reachability: a synchronous check of the default route, and monitors that post
// kReachabilityChangedNotification (with the monitor as its object) on the main queue.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Refreshed.hpp"

namespace tarvolin::platform {

enum class ConnectionKind { None, Wifi, Cellular, Unavailable };

/// "No Connection", "WiFi", "Cellular" or "unavailable".
std::string description(ConnectionKind kind);

class ReachabilityMonitor {
 public:
  virtual ~ReachabilityMonitor() = default;
  /// Starts observing: one notification is posted right after the start, then one whenever the
  /// default route's reachability changes. False when observing cannot start.
  virtual bool startNotifier() = 0;
  virtual void stopNotifier() = 0;
  virtual ConnectionKind connection() const = 0;
};

class Reachability {
 public:
  virtual ~Reachability() = default;
  /// True when a default route is up now; never blocks on the network.
  virtual bool isDefaultRouteReachable() const = 0;
  /// A new monitor, or none when one cannot be made.
  virtual std::unique_ptr<ReachabilityMonitor> makeMonitor() = 0;
};

/// Reads the kernel's route tables. Linux tells no Wi-Fi from cellular: a reachable default
/// route, wired or wireless, is reported as Wi-Fi. Monitors poll the tables on the main queue.
///
/// The check answers from memory: the tables are read again at most once per refresh interval
/// of the environment's clock, and each poll of a monitor made here hands its reading to the
/// check as well.
class RouteTableReachability final : public Reachability {
 public:
  struct Options {
    std::filesystem::path ipv4Routes = "/proc/net/route";
    std::filesystem::path ipv6Routes = "/proc/net/ipv6_route";
    Duration pollInterval = std::chrono::seconds(2);
    Duration refreshInterval = std::chrono::seconds(1);
  };

  RouteTableReachability() : RouteTableReachability(Options{}) {}
  explicit RouteTableReachability(Options options);

  bool isDefaultRouteReachable() const override;
  std::unique_ptr<ReachabilityMonitor> makeMonitor() override;

  /// Reads the tables now and keeps the reading for the check.
  bool refresh() const;

 private:
  bool readTables() const;

  const Options options_;
  // Shared with the copies that monitors keep, so a monitor's poll serves the check too.
  std::shared_ptr<Refreshed<bool>> reading_;
};

/// True when the table text (the format of /proc/net/route) holds an up default route.
bool hasDefaultRouteIpv4(const std::string& table);
/// True when the table text (the format of /proc/net/ipv6_route) holds an up default route that
/// is not a reject route.
bool hasDefaultRouteIpv6(const std::string& table);

}  // namespace tarvolin::platform
