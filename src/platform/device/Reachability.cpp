/*
 * Decides whether a default route exists by parsing the kernel's IPv4 and IPv6 route tables, and
 * polls that answer on the main queue to post change notifications. RouteTableReachability caches
 * each reading in a Refreshed value, shared through a pointer with the copies its monitors keep,
 * so a monitor's poll also refreshes the synchronous check. A monitor posts once right after
 * starting, then only when a poll differs from the one before.
 */
#include "platform/device/Reachability.hpp"

#include <atomic>
#include <sstream>

#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT

// True only when the whole text is hex that fits an unsigned long. stoul throws on unreadable or
// out-of-range text, and a trailing non-hex character leaves used short of the size.
bool parseHex(const std::string& text, unsigned long& out) {
  if (text.empty()) return false;
  std::size_t used = 0;
  try {
    out = std::stoul(text, &used, 16);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

class RouteTableMonitor final : public ReachabilityMonitor {
 public:
  explicit RouteTableMonitor(const RouteTableReachability& reachability, Duration interval)
      : shared_(std::make_shared<Shared>(reachability)), interval_(interval) {}
  ~RouteTableMonitor() override { stopNotifier(); }

  bool startNotifier() override {
    stopNotifier();
    auto queue = Environment::current().mainQueue();
    std::weak_ptr<Shared> weak = shared_;
    const void* self = this;
    // The poll holds the shared state weakly, so ticks still queued after the monitor is destroyed
    // do nothing. self serves only as the notification's object and is never dereferenced.
    auto poll = [weak, self](bool always) {
      auto shared = weak.lock();
      if (!shared) return;
      const bool now = shared->reachability.refresh();
      // exchange stores the new reading and returns the old one. It starts false, so the first,
      // forced poll also records the state.
      const bool changed = shared->reachable.exchange(now) != now;
      if (always || changed) {
        Environment::current().notificationCenter()->post(kReachabilityChangedNotification, self);
      }
    };
    queue->async([poll] { poll(true); });
    timer_ = queue->scheduleRepeating(interval_, [poll] { poll(false); });
    return timer_ != 0;
  }

  void stopNotifier() override {
    if (timer_ != 0) {
      Environment::current().mainQueue()->cancel(timer_);
      timer_ = 0;
    }
  }

  // Answers from the cached check rather than the monitor's last poll, and never reports Cellular.
  ConnectionKind connection() const override {
    return shared_->reachability.isDefaultRouteReachable() ? ConnectionKind::Wifi
                                                           : ConnectionKind::Unavailable;
  }

 private:
  struct Shared {
    explicit Shared(const RouteTableReachability& r) : reachability(r) {}
    RouteTableReachability reachability;  // a copy: the monitor may outlive its maker
    std::atomic<bool> reachable{false};
  };

  std::shared_ptr<Shared> shared_;
  Duration interval_;
  TimerId timer_ = 0;
};

}  // namespace

std::string description(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::None:
      return "No Connection";
    case ConnectionKind::Wifi:
      return "WiFi";
    case ConnectionKind::Cellular:
      return "Cellular";
    case ConnectionKind::Unavailable:
      return "unavailable";
  }
  return "unavailable";
}

bool hasDefaultRouteIpv4(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  // Each later line holds interface, destination, gateway, flags, refcount, use, metric and mask,
  // followed by fields ignored here.
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    unsigned long dest = 0, bits = 0, netmask = 0;
    if (!parseHex(destination, dest) || !parseHex(flags, bits) || !parseHex(mask, netmask)) {
      continue;
    }
    // A default route has destination and mask zero. For example, "eth0 00000000 0102A8C0 0003 0 0
    // 100 00000000" passes, since flags 0x3 hold the up bit and not the reject bit.
    if (dest == 0 && netmask == 0 && (bits & kRouteUp) && !(bits & kRouteReject)) return true;
  }
  return false;
}

bool hasDefaultRouteIpv6(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refcnt, use, flags,
        iface;
    if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
          refcnt >> use >> flags >> iface)) {
      continue;
    }
    unsigned long bits = 0;
    // The IPv6 table has no header. The default route is the all-zero destination with prefix
    // length hex "00", and routes on lo don't count.
    if (destination != std::string(32, '0') || prefix != "00" || !parseHex(flags, bits)) continue;
    if ((bits & kRouteUp) && !(bits & kRouteReject) && iface != "lo") return true;
  }
  return false;
}

RouteTableReachability::RouteTableReachability(Options options)
    : options_(std::move(options)),
      reading_(std::make_shared<Refreshed<bool>>(options_.refreshInterval)) {}

bool RouteTableReachability::readTables() const {
  // An unreadable table counts as no route, and IPv6 is read only when IPv4 has none.
  if (auto table = readFile(options_.ipv4Routes); table && hasDefaultRouteIpv4(*table)) {
    return true;
  }
  if (auto table = readFile(options_.ipv6Routes); table && hasDefaultRouteIpv6(*table)) {
    return true;
  }
  return false;
}

bool RouteTableReachability::isDefaultRouteReachable() const {
  return reading_->get(Environment::current().clock()->now(), [this] { return readTables(); });
}

bool RouteTableReachability::refresh() const {
  const bool reachable = readTables();
  reading_->put(Environment::current().clock()->now(), reachable);
  return reachable;
}

std::unique_ptr<ReachabilityMonitor> RouteTableReachability::makeMonitor() {
  return std::make_unique<RouteTableMonitor>(*this, options_.pollInterval);
}

}  // namespace tarvolin::platform
