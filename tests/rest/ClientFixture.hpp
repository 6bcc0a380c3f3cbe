// The REST operations against a loopback backend: every endpoint answers a success by default,
// a user "U1" with the SDK token "sdk-old" and the publishable key "pk_stored" is stored, and the
// link, coordinator and trip store are fakes that write what they are asked into one journal,
// together with the stored user id at that moment. The main queue is a real thread, so a reply
// that waits for it needs no driving; the HTTP session tells when each reply has been handled.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/Files.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/OrvaneClient.hpp"
#include "rest/RestFixture.hpp"
#include "support/CapturingConsole.hpp"
#include "support/DiagnosticLog.hpp"
#include "support/FakeBackend.hpp"
#include "support/Inbox.hpp"
#include "support/Journal.hpp"
#include "support/RecordingDelegate.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {

inline std::string storedUser() {
  return "user=" + TokenManager::getUserId();
}

class FakeLink final : public MQTTManager {
 public:
  explicit FakeLink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void connect() override { journal_->add("connect " + storedUser()); }
  void disconnect() override { journal_->add("disconnect " + storedUser()); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeCoordinator final : public OrvaneManager {
 public:
  explicit FakeCoordinator(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void stopTracking() override { journal_->add("stopTracking " + storedUser()); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeTripStore final : public TripStorageManager {
 public:
  explicit FakeTripStore(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void saveTripData(const LocationPtr& location, double distance, const std::string& startTime,
                    int speed, const std::optional<std::string>& locationId,
                    const std::string& status, const std::string& tripId) override {
    journal_->add("saveTripData " + tripId + " " + status + " " + startTime + " " +
                  locationId.value_or("-") + " " + std::to_string(distance) + " " +
                  std::to_string(speed) + where(location));
  }
  void updateStatusOfTrip(const std::string& tripId, const std::string& status,
                          const LocationPtr& location) override {
    journal_->add("updateStatusOfTrip " + tripId + " " + status + where(location));
  }

 private:
  static std::string where(const LocationPtr& location) {
    const bool main = platform::Environment::current().mainQueue()->isCurrent();
    return std::string(location ? " at" : " nowhere") + (main ? " main" : " elsewhere");
  }
  std::shared_ptr<Journal> journal_;
};

/// The real session, telling the test when each completion or posted task has returned: an
/// operation without a handler has then handled its reply. What it tells outlives the session:
/// the last completion of a test may still be returning as the next test replaces the session.
class SettlingSession final : public platform::HttpSession {
 public:
  SettlingSession() : inner_(std::make_shared<platform::CurlHttpSession>()) {}
  void dataTask(platform::HttpRequest request, Completion completion) override {
    inner_->dataTask(std::move(request), [settled = settled, completion = std::move(completion)](
                                             platform::HttpResponse response) {
      completion(std::move(response));
      settled->push(true);
    });
  }
  void post(platform::Task task) override {
    inner_->post([settled = settled, task = std::move(task)] {
      task();
      settled->push(true);
    });
  }
  bool isCurrent() const override { return inner_->isCurrent(); }

  const std::shared_ptr<Inbox<bool>> settled = std::make_shared<Inbox<bool>>();

 private:
  std::shared_ptr<platform::HttpSession> inner_;
};

/// A handler's report put in words (absent: no result) with the error.
using Report =
    std::function<void(std::optional<std::string> value, std::optional<TarvolinError> error)>;

/// What a handler received: a result in words (absent: no result) and the error.
struct Outcome {
  std::optional<std::string> value;
  std::optional<TarvolinError> error;
  bool onSessionThread = false;
};

inline const char kUserReply[] =
    R"({"code":201,"msg":"Success","status":true,"data":{"user_id":"U1","app_id":"AP1",)"
    R"("account_id":"A1","project_id":"P1","event_listener":true,"location_listener":false,)"
    R"("geofence_events":true,"location_events":false,"nearby_events":false,"trips_events":true}})";

class ClientFixture : public RestFixture {
 protected:
  void SetUp() override {
    RestFixture::SetUp();
    platform::Environment::current().setMainQueue(mainLoop);
    platform::Environment::current().setHttpSession(session);
    SharedUtil::setDefaultString(backend.baseUrl(), KUserBaseUrl);
    TokenManager::setPublishKey("pk_stored");
    signIn();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
    OrvaneManager::setSharedForTesting(std::make_shared<FakeCoordinator>(journal));
    TripStorageManager::setSharedForTesting(std::make_shared<FakeTripStore>(journal));
    LocationDelegate::sharedInstance().setDelegate(delegate);

    backend.setDefault("POST", "/v3/user/token/", [this](const RecordedRequest&) {
      return Reply::json(200, R"({"code":200,"msg":"Token generated","data":{"sdk_token":"sdk-)" +
                                  std::to_string(++tokensIssued) + R"("}})");
    });
    const std::pair<const char*, const char*> posts[] = {
        {"/v3/user/", kUserReply},
        {"/v3/user/logout/", R"({"code":200,"msg":"Logged out"})"},
        {"/v3/trips/", R"({"code":200,"msg":"Trip started successfully"})"},
        {"/v3/trips/v2/create/",
         R"({"code":201,"data":[{"id":"TR1","is_started":false,"is_ended":false,)"
         R"("is_deleted":false},{"id":"TR2"}]})"},
        {"/v3/trips/v2/sync/", R"({"code":200,"msg":"Success."})"},
        {"/v3/location/", R"({"code":200,"msg":"location recorded successfully."})"},
        {"/v3/location/update/", R"({"code":200,"msg":"location count recorded successfully."})"},
    };
    for (const auto& [path, body] : posts) backend.setDefault("POST", path, Reply::json(200, body));
    const std::pair<const char*, const char*> gets[] = {
        {"/v3/user/", kUserReply},
        {"/v3/user/ctr/", R"({"code":200,"msg":"ok"})"},
        {"/v3/trips/active/v2/U1/",
         R"({"code":200,"data":[{"id":"TR1","is_started":true,"is_ended":false,)"
         R"("is_deleted":false}]})"},
        {"/v3/trips/v2/get/TR1/", R"({"code":200,"data":[{"id":"TR1","distance_covered":2.5}]})"},
        {"/v3/trips/v2/summary/TR1/", R"({"code":200,"data":{"trip_id":"TR1","route":[]}})"},
    };
    for (const auto& [path, body] : gets) backend.setDefault("GET", path, Reply::json(200, body));
  }

  void TearDown() override {
    LocationDelegate::sharedInstance().setDelegate(nullptr);
    MQTTManager::setSharedForTesting(nullptr);
    OrvaneManager::setSharedForTesting(nullptr);
    TripStorageManager::setSharedForTesting(nullptr);
  }

  /// The user "U1" with the SDK token "sdk-old".
  static void signIn() {
    SharedUtil::setDefaultString("U1", kUserId);
    TokenManager::setSdkToken("sdk-old");
  }

  /// A handler that reports to `outcomes`, for the operation tables below.
  Report report() {
    return [this](std::optional<std::string> value, std::optional<TarvolinError> error) {
      journal->add("handler");
      outcomes.push({std::move(value), std::move(error),
                     platform::Environment::current().httpSession()->isCurrent()});
    };
  }
  /// The n-th report (from 1), once it arrived.
  Outcome outcome(std::size_t n) {
    EXPECT_TRUE(outcomes.waitForSize(n)) << "no report " << n;
    const auto items = outcomes.items();
    return items.size() >= n ? items[n - 1] : Outcome{};
  }

  /// The requests the backend received, once there are `count` of them.
  std::vector<RecordedRequest> requests(std::size_t count) {
    EXPECT_TRUE(backend.requests().waitForSize(count)) << "only " << backend.requests().size();
    return backend.requests().items();
  }

  /// Waits until `count` exchanges (token renewals included) have been handled in all.
  void settled(std::size_t count) {
    EXPECT_TRUE(session->settled->waitForSize(count)) << "only " << session->settled->size();
  }

  /// The messages of the diagnostic log, without their time stamps.
  static std::vector<std::string> logLines() { return logMessages(); }

  std::shared_ptr<platform::ThreadMainLoop> mainLoop = std::make_shared<platform::ThreadMainLoop>();
  std::shared_ptr<SettlingSession> session = std::make_shared<SettlingSession>();
  FakeBackend backend;
  std::atomic<int> tokensIssued{0};
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<CapturingConsole> console = installCapturingConsole();
  Inbox<Outcome> outcomes;
  OrvaneClient& client = OrvaneClient::sharedInstance();
};

/// One REST operation called with fixed arguments, its report put in words.
struct Operation {
  const char* name;
  const char* method;
  const char* path;  // without the query
  std::function<void(OrvaneClient&, Report)> call;
  bool reports = true;            // has a handler
  const char* replyLog = "";      // the prefix of its reply log lines
  bool needsData = false;         // a success without "data" is malformed
  bool emptyTextOnError = false;  // a failure hands over empty text, not nothing
};

inline LocationPtr somewhere() {
  return std::make_shared<const Location>(LocationCoordinate2D{52.52, 13.405}, 30.0, 5.0, 5.0,
                                          Location::Timestamp{});
}

inline std::optional<std::string> userIdOf(const std::optional<TarvolinUser>& user) {
  return user ? std::optional<std::string>(user->userId()) : std::nullopt;
}

template <class Record>
std::optional<std::string> tripIdOf(const std::optional<Record>& record) {
  return record ? std::optional<std::string>(record->tripId.value_or("-")) : std::nullopt;
}

inline std::vector<Operation> operations() {
  const auto user = [](Report r) {
    return
        [r](std::optional<TarvolinUser> u, std::optional<TarvolinError> e) { r(userIdOf(u), e); };
  };
  const auto text = [](Report r) {
    return [r](std::optional<std::string> m, std::optional<TarvolinError> e) { r(m, e); };
  };
  return {
      {"createUser", "POST", "/v3/user/",
       [=](OrvaneClient& c, Report r) { c.createUser("driver", user(r)); }, true, "Create User  ",
       true},
      {"getUser", "GET", "/v3/user/", [=](OrvaneClient& c, Report r) { c.getUser("U1", user(r)); },
       true, "Get User  ", true},
      {"setUserDescription", "POST", "/v3/user/",
       [](OrvaneClient& c, Report) { c.setUserDescription("night shift"); }, false,
       "Set User Description  "},
      {"toggleEvents", "POST", "/v3/user/",
       [=](OrvaneClient& c, Report r) {
         c.toggleEvents({{"event_listener", true}, {"user_id", "U1"}}, user(r));
       },
       true, "Toggle Event/Listener ", true},
      {"getEventsStatus", "GET", "/v3/user/",
       [=](OrvaneClient& c, Report r) { c.getEventsStatus(user(r)); }, true, "Get Event/Listener ",
       true},
      {"notificationOpenedHandler", "GET", "/v3/user/ctr/",
       [](OrvaneClient& c, Report) { c.notificationOpenedHandler("C1"); }, false},
      {"setDeviceToken", "POST", "/v3/user/",
       [](OrvaneClient& c, Report) { c.setDeviceToken("0a0b"); }, false},
      {"activeTrip", "GET", "/v3/trips/active/v2/U1/",
       [](OrvaneClient& c, Report r) {
         c.activeTrip(
             [r](std::optional<std::vector<TarvolinTrip>> trips, std::optional<TarvolinError> e) {
               r(trips ? std::optional<std::string>(std::to_string(trips->size()) + " trips")
                       : std::nullopt,
                 e);
             });
       }},
      {"trip", "POST", "/v3/trips/",
       [=](OrvaneClient& c, Report r) {
         c.trip({{"trip_id", "TR1"}, {"trip_pause", true}}, somewhere(), text(r));
       }},
      {"createTrip", "POST", "/v3/trips/v2/create/",
       [](OrvaneClient& c, Report r) {
         c.createTrip(std::nullopt, [r](std::optional<TarvolinCreateTrip> t,
                                        std::optional<TarvolinError> e) { r(tripIdOf(t), e); });
       },
       true, "", true},
      {"tripSummary", "GET", "/v3/trips/v2/summary/TR1/",
       [](OrvaneClient& c, Report r) {
         c.tripSummary("TR1", [r](std::optional<TarvolinTripSummary> s,
                                  std::optional<TarvolinError> e) { r(tripIdOf(s), e); });
       },
       true, "", true},
      {"getTrips", "GET", "/v3/trips/v2/get/TR1/",
       [](OrvaneClient& c, Report r) {
         c.getTrips("TR1", [r](std::optional<TarvolinGetTrip> t, std::optional<TarvolinError> e) {
           r(tripIdOf(t), e);
         });
       },
       true, "", true},
      {"syncTrip", "POST", "/v3/trips/v2/sync/",
       [=](OrvaneClient& c, Report r) { c.syncTrip(R"({"trip_id":"L1"})", text(r)); }, true,
       "Syn Trip Response: ", false, true},
      {"updateLocation", "POST", "/v3/location/",
       [](OrvaneClient& c, Report r) {
         c.updateLocation({{{"location_id", "loc-1"}}},
                          [r](std::string message) { r(std::move(message), std::nullopt); });
       },
       true, "Update location Response "},
      {"locationPublisher", "POST", "/v3/location/update/",
       [=](OrvaneClient& c, Report r) { c.locationPublisher(text(r)); }, true,
       "Location publisher Trip Response: ", false, true},
      {"logoutUser", "POST", "/v3/user/logout/",
       [=](OrvaneClient& c, Report r) { c.logoutUser(text(r)); }, true, "Logout User  "},
  };
}

/// The operation of that name in the table above.
inline Operation operation(const std::string& name) {
  for (auto& op : operations()) {
    if (op.name == name) return op;
  }
  ADD_FAILURE() << "no operation " << name;
  return operations().front();
}

}  // namespace tarvolin::testing
