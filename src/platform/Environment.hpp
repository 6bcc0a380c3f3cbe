// The process-wide choice of platform stand-ins. A host, the demo or a test may replace any of
// them before the library first uses it; an empty slot is filled with the Linux implementation
// on first use. Stand-ins are handed out as shared pointers and may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/Deployment.hpp"
#include "platform/device/Device.hpp"
#include "platform/device/Motion.hpp"
#include "platform/device/Reachability.hpp"
#include "platform/location/LocationService.hpp"
#include "platform/network/HttpSession.hpp"
#include "platform/network/IotMessaging.hpp"
#include "platform/runtime/Application.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Console.hpp"
#include "platform/runtime/Dispatch.hpp"
#include "platform/runtime/NotificationCenter.hpp"
#include "platform/storage/DefaultsSuite.hpp"
#include "platform/storage/Sandbox.hpp"
#include "platform/storage/SecureStore.hpp"

namespace tarvolin::platform {

/// One replaceable stand-in, made by its factory when first asked for.
template <class T>
class Slot {
 public:
  explicit Slot(std::function<std::shared_ptr<T>()> make) : make_(std::move(make)) {}

  std::shared_ptr<T> get() {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = make_();
    return value_;
  }
  void set(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(value);
      generation_.fetch_add(1, std::memory_order_release);
    }
    // The replaced stand-in may stop threads that ask for this slot: it goes outside the lock.
  }
  /// Counts the replacements: what get() gives stays the same while this does, so a caller
  /// that asks often may keep what it got.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;
  std::function<std::shared_ptr<T>()> make_;
  std::shared_ptr<T> value_;
};

class Environment {
 public:
  /// The process's environment; it lives until the process ends.
  static Environment& current();

  std::shared_ptr<Clock> clock() { return clock_.get(); }
  void setClock(std::shared_ptr<Clock> v) { clock_.set(std::move(v)); }
  std::shared_ptr<MainQueue> mainQueue() { return mainQueue_.get(); }
  void setMainQueue(std::shared_ptr<MainQueue> v) { mainQueue_.set(std::move(v)); }
  std::shared_ptr<BackgroundQueue> backgroundQueue() { return backgroundQueue_.get(); }
  void setBackgroundQueue(std::shared_ptr<BackgroundQueue> v) {
    backgroundQueue_.set(std::move(v));
  }
  std::shared_ptr<Sandbox> sandbox() { return sandbox_.get(); }
  void setSandbox(std::shared_ptr<Sandbox> v) { sandbox_.set(std::move(v)); }
  std::shared_ptr<Deployment> deployment() { return deployment_.get(); }
  void setDeployment(std::shared_ptr<Deployment> v) { deployment_.set(std::move(v)); }
  std::shared_ptr<DefaultsStore> defaults() { return defaults_.get(); }
  std::uint64_t defaultsGeneration() const { return defaults_.generation(); }
  void setDefaults(std::shared_ptr<DefaultsStore> v) { defaults_.set(std::move(v)); }
  std::shared_ptr<SecureStore> secureStore() { return secureStore_.get(); }
  void setSecureStore(std::shared_ptr<SecureStore> v) { secureStore_.set(std::move(v)); }
  std::shared_ptr<Application> application() { return application_.get(); }
  void setApplication(std::shared_ptr<Application> v) { application_.set(std::move(v)); }
  std::shared_ptr<Device> device() { return device_.get(); }
  void setDevice(std::shared_ptr<Device> v) { device_.set(std::move(v)); }
  std::shared_ptr<NotificationCenter> notificationCenter() { return notificationCenter_.get(); }
  void setNotificationCenter(std::shared_ptr<NotificationCenter> v) {
    notificationCenter_.set(std::move(v));
  }
  std::shared_ptr<MotionAuthorization> motion() { return motion_.get(); }
  void setMotion(std::shared_ptr<MotionAuthorization> v) { motion_.set(std::move(v)); }
  std::shared_ptr<Reachability> reachability() { return reachability_.get(); }
  void setReachability(std::shared_ptr<Reachability> v) { reachability_.set(std::move(v)); }
  std::shared_ptr<Console> console() { return console_.get(); }
  void setConsole(std::shared_ptr<Console> v) { console_.set(std::move(v)); }

  std::shared_ptr<LocationService> locationService() { return locationService_.get(); }
  void setLocationService(std::shared_ptr<LocationService> v) {
    locationService_.set(std::move(v));
  }

  std::shared_ptr<HttpSession> httpSession() { return httpSession_.get(); }
  void setHttpSession(std::shared_ptr<HttpSession> v) { httpSession_.set(std::move(v)); }
  std::shared_ptr<IotMessaging> iotMessaging() { return iotMessaging_.get(); }
  void setIotMessaging(std::shared_ptr<IotMessaging> v) { iotMessaging_.set(std::move(v)); }

  // Stand-ins added later (object store, HTTP session, messaging client) get a slot here in the
  // same form.

 private:
  Environment();

  Slot<Clock> clock_;
  Slot<MainQueue> mainQueue_;
  Slot<BackgroundQueue> backgroundQueue_;
  Slot<Sandbox> sandbox_;
  Slot<Deployment> deployment_;
  Slot<DefaultsStore> defaults_;
  Slot<SecureStore> secureStore_;
  Slot<Application> application_;
  Slot<Device> device_;
  Slot<NotificationCenter> notificationCenter_;
  Slot<MotionAuthorization> motion_;
  Slot<Reachability> reachability_;
  Slot<Console> console_;
  Slot<LocationService> locationService_;
  Slot<HttpSession> httpSession_;
  Slot<IotMessaging> iotMessaging_;
};

/// The location service used when none was set.
std::shared_ptr<LocationService> makeDefaultLocationService();

}  // namespace tarvolin::platform
