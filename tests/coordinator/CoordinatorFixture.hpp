// What the coordinator's tests share: empty settings with the log on, a virtual main queue and
// clock, a network that is up over Wi-Fi, granted location permission, a fixed device and
// application, a captured console, a recording delegate set through Tarvolin, and a loopback
// backend that answers the token exchange ("sdk-1", "sdk-2", ...) and the user operations with
// the user "U1" of account "A1" and project "P1".
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/SuiteOnDisk.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/storage/Files.hpp"
#include "rest/GetBaseUrl.hpp"
#include "support/CapturingConsole.hpp"
#include "support/DiagnosticLog.hpp"
#include "support/FakeBackend.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/Inbox.hpp"
#include "support/Journal.hpp"
#include "support/OwnNotificationCenter.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/VirtualLoop.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "tracking/ModeTrackers.hpp"

namespace tarvolin::testing {

inline constexpr char kUserReply[] =
    R"({"code":201,"msg":"Success","status":true,"data":{"user_id":"U1","app_id":"AP1",)"
    R"("account_id":"A1","project_id":"P1","event_listener":true,"location_listener":false,)"
    R"("geofence_events":true,"location_events":false,"nearby_events":false,"trips_events":true}})";

/// What a handler received: the user's id or the message (absent: none) and the error.
struct Outcome {
  std::optional<std::string> value;
  std::optional<TarvolinError> error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.value ? "\"" + *outcome.value + "\"" : "none");
    if (outcome.error) *out << " " << outcome.error->code() << " " << outcome.error->message();
  }
};

/// A link that only notes what it is asked, with the user stored at that moment. Its connected
/// flag is the test's to set.
class FakeLink final : public MQTTManager {
 public:
  explicit FakeLink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void connect() override { journal_->add("connect " + TokenManager::getUserId()); }
  void disconnect() override { journal_->add("disconnect"); }
  void subscribeEventListenerTopic() override { journal_->add("subscribe events"); }
  void subscribeUserLocation(const std::vector<std::string>& userIds) override {
    std::string entry = "subscribe users";
    for (const auto& id : userIds) entry += " " + id;
    journal_->add(entry);
  }
  void unsubscribeTopic(const std::string& topic) override {
    journal_->add("unsubscribe " + topic);
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class CoordinatorFixture : public FreshSettings {
 protected:
  void SetUp() override {
    FreshSettings::SetUp();
    resetBaseUrlForTesting();
    // A machine the model table knows: the model goes into query strings as it is.
    device->update([](FakeDevice::State& state) { state.machine = "iPhone12,1"; });
    location->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    auto& environment = platform::Environment::current();
    environment.setLocationService(location);
    environment.setApplication(application);
    std::filesystem::remove(logFile());
    SharedUtil::setDefaultBoolean(true, kLoggingEnabled);
    Tarvolin::setDelegate(delegate);

    backend.setDefault("POST", "/v3/user/token/", [this](const RecordedRequest&) {
      return Reply::json(200, R"({"code":200,"msg":"Token generated","data":{"sdk_token":"sdk-)" +
                                  std::to_string(++tokensIssued) + R"("}})");
    });
    backend.setDefault("POST", "/v3/user/", Reply::json(201, kUserReply));
    backend.setDefault("GET", "/v3/user/", Reply::json(200, kUserReply));
    backend.setDefault("POST", "/v3/user/logout/",
                       Reply::json(200, R"({"code":200,"msg":"Logged out"})"));
    backend.setDefault("GET", "/v3/user/ctr/", Reply::json(200, R"({"code":200,"msg":"ok"})"));
  }

  void TearDown() override {
    Tarvolin::setDelegate(nullptr);
    OrvaneManager::setSharedForTesting(nullptr);
    MQTTManager::setSharedForTesting(nullptr);
  }

  /// Initialises with the backend's base URL and every cloud setting, so the URL is kept.
  void initialize(const std::string& publishKey = "pk_live") {
    Tarvolin::initialize(publishKey, backend.baseUrl(), "eu-west-1:identity", "iot.example",
                         "cloud-passphrase", 7);
  }

  /// The user "U1" of "A1" and "P1" with the SDK token "sdk-old", as an earlier run left them.
  static void signIn() {
    SharedUtil::setDefaultString("U1", kUserId);
    TokenManager::setAccountId("A1");
    TokenManager::setProjectId("P1");
    TokenManager::setSdkToken("sdk-old");
  }

  /// Runs the main queue until the condition holds; a real peer gets a generous limit.
  bool pumpUntil(const std::function<bool()>& done) { return loop->runUntil(done); }

  /// Handlers that report to `outcomes`.
  Tarvolin::UserHandler userHandler() {
    return [this](std::optional<TarvolinUser> user, std::optional<TarvolinError> error) {
      outcomes.push({user ? std::optional<std::string>(user->userId()) : std::nullopt, error});
    };
  }
  Tarvolin::MessageHandler messageHandler() {
    return [this](std::optional<std::string> message, std::optional<TarvolinError> error) {
      outcomes.push({std::move(message), std::move(error)});
    };
  }

  /// The requests the backend received, as "METHOD target".
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& request : backend.requests().items()) {
      lines.push_back(request.method + " " + request.target);
    }
    return lines;
  }

  bool printed(const std::string& line) const {
    const auto lines = console->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string lastPrinted() const {
    const auto lines = console->lines();
    return lines.empty() ? std::string() : lines.back();
  }
  static bool logged(const std::string& message) {
    const auto messages = logMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }
  static bool isStored(const char* key) {
    return SharedUtil::userDefaultValue()->value(key).has_value();
  }

  /// What the location service knows of the tracker's manager; absent without one.
  std::optional<platform::SimulatedLocationService::ManagerState> managerOf(
      const ModeTracker& tracker) const {
    for (const auto& state : location->managers()) {
      if (state.delegate == &tracker) return state;
    }
    return std::nullopt;
  }
  static bool isBusy(const platform::SimulatedLocationService::ManagerState& state) {
    return state.updatingLocation || state.monitoringVisits || state.monitoringSignificantChanges ||
           state.locationRequested;
  }
  /// True while the tracker's manager updates, monitors or waits for anything.
  bool running(const ModeTracker& tracker) const {
    const auto state = managerOf(tracker);
    return state && isBusy(*state);
  }

  // First, so that it goes last: the observers each coordinator registers go with the test.
  OwnNotificationCenter notificationCenter;
  std::shared_ptr<VirtualLoop> loop = installVirtualLoop();  // 2026-01-01T00:00:00Z
  std::shared_ptr<FakeReachability> network = installFakeReachability();
  std::shared_ptr<FakeDevice> device = installFakeDevice();
  std::shared_ptr<CapturingConsole> console = installCapturingConsole();
  std::shared_ptr<platform::SimulatedLocationService> location =
      std::make_shared<platform::SimulatedLocationService>();
  std::shared_ptr<platform::HostApplication> application =
      std::make_shared<platform::HostApplication>("com.example.host", "2.5");
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  FakeBackend backend;
  std::atomic<int> tokensIssued{0};
  Inbox<Outcome> outcomes;
};

}  // namespace tarvolin::testing
