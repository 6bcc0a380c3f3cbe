// A host delegate that keeps every record it receives. Which optional methods it implements is
// chosen when it is made. Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tarvolin/TarvolinDelegate.hpp"

namespace tarvolin::testing {

/// The optional methods a RecordingDelegate implements.
struct DelegateImplements {
  bool events = true;
  bool userLocation = true;
  bool tripStatus = true;
  bool onError = true;
};

class RecordingDelegate : public TarvolinDelegate {
 public:
  using Implements = DelegateImplements;
  /// `journal`, when given, is called with the method's name after each call is recorded (on
  /// the calling thread), so a test can see the order of calls across several fakes.
  explicit RecordingDelegate(Implements implements = {},
                             std::function<void(const std::string&)> journal = {});

  void didUpdateLocation(const TarvolinLocation& location) override;
  bool implementsDidReceiveEvents() const override { return implements_.events; }
  void didReceiveEvents(const TarvolinEvents& events) override;
  bool implementsDidReceiveUserLocation() const override { return implements_.userLocation; }
  void didReceiveUserLocation(const TarvolinLocationReceived& location) override;
  bool implementsDidReceiveTripStatus() const override { return implements_.tripStatus; }
  void didReceiveTripStatus(const TripStatusListener& status) override;
  bool implementsOnError() const override { return implements_.onError; }
  void onError(const TarvolinError& error) override;

  std::vector<TarvolinLocation> locations() const;
  std::vector<TarvolinEvents> events() const;
  std::vector<TarvolinLocationReceived> userLocations() const;
  std::vector<TripStatusListener> tripStatuses() const;
  std::vector<TarvolinError> errors() const;
  /// Every call received, optional methods the delegate does not implement included.
  std::size_t callCount() const;

 private:
  void record(const char* method);

  const Implements implements_;
  const std::function<void(const std::string&)> journal_;
  mutable std::mutex mutex_;
  std::size_t calls_ = 0;
  std::vector<TarvolinLocation> locations_;
  std::vector<TarvolinEvents> events_;
  std::vector<TarvolinLocationReceived> userLocations_;
  std::vector<TripStatusListener> tripStatuses_;
  std::vector<TarvolinError> errors_;
};

}  // namespace tarvolin::testing
