// The tracking and stream rows of the public class and of the C interface: each reaches its
// coordinator operation with its arguments in order, and answers come back converted.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "coordinator/PublicRows.hpp"
#include "tarvolin/tarvolin.h"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

// Renders custom options in words: '-' for no options, else the four fields in a fixed order, each
// as JSON or '-' when unset; for example distanceFilter 42.5, updateInterval 30, unset useVisits
// and kilometer accuracy give customText below.
std::string described(const OrvaneManager::CustomOptions& options) {
  if (!options) return "-";
  const auto number = [](const auto& value) {
    return value ? json(*value).dump() : std::string("-");
  };
  return "distanceFilter=" + number(options->distanceFilter.get()) +
         " updateInterval=" + number(options->updateInterval.get()) +
         " useVisits=" + number(options->useVisits.get()) +
         " desiredAccuracy=" + number(options->desiredAccuracy.get());
}

// Prints device_model and os_version through std::to_string, so they read 1 or 0, and dumps
// meta_data or writes '-'.
std::string described(const std::optional<TarvolinPublish>& options) {
  if (!options) return "-";
  return "device_model=" + std::to_string(options->device_model) +
         " os_version=" + std::to_string(options->os_version) +
         " meta=" + (options->meta_data ? options->meta_data->dump() : "-");
}

// Notes every call with its arguments; isLocationEnabled answers true, isLocationTracking false,
// and getCurrentLocation answers a handler it gets with a fix for 10 m or more, else KX408.
class TrackingRowsCoordinator final : public OrvaneManager {
 public:
  explicit TrackingRowsCoordinator(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}

  // The mode is journaled as its raw integer, so each C mode number can be matched against the C++
  // enumerator.
  void startTracking(TarvolinTrackingMode mode, CustomOptions options) override {
    add("startTracking " + raw(mode) + " " + described(options));
  }
  void stopTracking() override { add("stopTracking"); }
  void startSelfTracking(TarvolinTrackingMode mode, CustomOptions options) override {
    add("startSelfTracking " + raw(mode) + " " + described(options));
  }
  void stopSelfTracking() override { add("stopSelfTracking"); }
  void requestLocation() override { add("requestLocation"); }
  bool isLocationEnabled() override {
    add("isLocationEnabled");
    return true;
  }
  bool isLocationTracking() override {
    add("isLocationTracking");
    return false;
  }
  // Journals first, then with no handler returns at once; an accuracy below 10 gets KX408, and 10
  // or more gets a fixed fix whose latitude is 52.52.
  void getCurrentLocation(std::int64_t accuracy, LocationHandler handler) override {
    add("getCurrentLocation " + std::to_string(accuracy));
    if (!handler) return;
    if (accuracy < 10) {
      return handler(nullptr, TarvolinError("KX408", "no permission"));
    }
    handler(std::make_shared<const Location>(
                LocationCoordinate2D{52.52, 13.405}, 34.0, 5.0, 3.0, 90.0, 1.5,
                Location::Timestamp(std::chrono::seconds(1'767'225'600))),
            std::nullopt);
  }
  void updateCurrentLocation(std::int64_t accuracy) override {
    add("updateCurrentLocation " + std::to_string(accuracy));
  }
  void setTrackingInAppState(TarvolinTrackingState state) override {
    add("setTrackingInAppState " + std::to_string(static_cast<int>(state)));
  }
  void offlineLocationTracking(bool enabled) override {
    add("offlineLocationTracking " + std::to_string(enabled));
  }
  void enableAccuracyFilter() override { add("enableAccuracyFilter"); }
  void disableAccuracyFilter() override { add("disableAccuracyFilter"); }
  void publishSave(const std::optional<TarvolinPublish>& options) override {
    add("publishSave " + described(options));
  }
  void publishOnly(const std::optional<TarvolinPublish>& options) override {
    add("publishOnly " + described(options));
  }
  void stopPublishing() override { add("stopPublishing"); }
  void subscribe(TarvolinSubscribe kind, const std::string& id) override {
    add("subscribe " + std::to_string(static_cast<int>(kind)) + " '" + id + "'");
  }
  void unsubscribe(TarvolinSubscribe kind, const std::string& id) override {
    add("unsubscribe " + std::to_string(static_cast<int>(kind)) + " '" + id + "'");
  }
  void subscribeTripStatus(const std::string& id) override { add("subscribeTripStatus " + id); }
  void unsubscribeTripStatus(const std::string& id) override { add("unsubscribeTripStatus " + id); }

 private:
  static std::string raw(TarvolinTrackingMode mode) {
    return std::to_string(static_cast<int>(mode));
  }
  void add(std::string entry) { journal_->add(std::move(entry)); }
  std::shared_ptr<Journal> journal_;
};

using Reports = Journal;

// Reports the fix's latitude as JSON text, so 52.52 becomes "location 52.52" from both C++ and C.
Tarvolin::LocationHandler cppLocation(Reports& reports) {
  return [&reports](LocationPtr fix, std::optional<TarvolinError> error) {
    if (fix) reports.add("location " + json(fix->coordinate().latitude).dump());
    if (error) reports.add("error " + error->code() + " " + error->message());
  };
}

// The C callback receives the fix as JSON text and also checks that the timestamp is converted
// into the expected string.
void cLocation(const char* locationJson, const tarvolin_error* error, void* data) {
  auto& reports = *static_cast<Reports*>(data);
  if (locationJson != nullptr) {
    const json fix = json::parse(locationJson);
    reports.add("location " + fix.at("latitude").dump());
    EXPECT_EQ(fix.at("timestamp"), "2026-01-01T00:00:00.000Z");
  }
  if (error != nullptr) reports.add(std::string("error ") + error->code + " " + error->message);
}

class PublicTrackingRowsTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    // Each test starts with a fresh TrackingRowsCoordinator writing to the fixture's journal.
    OrvaneManager::setSharedForTesting(std::make_shared<TrackingRowsCoordinator>(journal));
  }
};

TEST_F(PublicTrackingRowsTest, EachOperationReachesItsCoordinatorOperationWithItsArgumentsInOrder) {
  // Only three of the four fields are set on the C++ side; useVisits stays unset.
  auto custom = std::make_shared<TarvolinTrackingCustomMethods>();
  custom->distanceFilter = 42.5;
  custom->updateInterval = 30;
  custom->desiredAccuracy = LocationAccuracy::kilometer;
  TarvolinPublish publish;
  publish.device_model = true;
  publish.meta_data = json{{"fleet", "north"}};
  // useVisits is a string here, yet the expected text shows it unset, so a field of the wrong JSON
  // type is dropped while the other three still arrive.
  const char* customJson =
      R"({"distanceFilter":42.5,"updateInterval":30,"desiredAccuracy":4,"useVisits":"yes"})";
  const char* customText = "distanceFilter=42.5 updateInterval=30 useVisits=- desiredAccuracy=4";
  // The C rows pass modes as integers (2 for active, 3 for custom, 1 for reactive); options text
  // that is not an object, or not JSON at all, arrives as no options, and the accuracy-engine
  // calls reach enableAccuracyFilter and disableAccuracyFilter.
  const std::vector<PublicRow> rows = {
      {"startTracking with a mode alone",
       [](Reports&) { Tarvolin::startTracking(TarvolinTrackingMode::active); },
       [](Reports&) { tarvolin_startTracking(2, nullptr); },
       {"startTracking 2 -"},
       {}},
      {"startTracking with custom options",
       [&](Reports&) { Tarvolin::startTracking(TarvolinTrackingMode::custom, custom); },
       [&](Reports&) { tarvolin_startTracking(3, customJson); },
       {std::string("startTracking 3 ") + customText},
       {}},
      {"startTracking with options that are not an object",
       [](Reports&) { Tarvolin::startTracking(TarvolinTrackingMode::custom, nullptr); },
       [](Reports&) { tarvolin_startTracking(3, "[42]"); },
       {"startTracking 3 -"},
       {}},
      {"stopTracking",
       [](Reports&) { Tarvolin::stopTracking(); },
       [](Reports&) { tarvolin_stopTracking(); },
       {"stopTracking"},
       {}},
      {"startSelfTracking",
       [&](Reports&) { Tarvolin::startSelfTracking(TarvolinTrackingMode::reactive, nullptr); },
       [&](Reports&) { tarvolin_startSelfTracking(1, "not json"); },
       {"startSelfTracking 1 -"},
       {}},
      {"stopSelfTracking",
       [](Reports&) { Tarvolin::stopSelfTracking(); },
       [](Reports&) { tarvolin_stopSelfTracking(); },
       {"stopSelfTracking"},
       {}},
      {"requestLocation",
       [](Reports&) { Tarvolin::requestLocation(); },
       [](Reports&) { tarvolin_requestLocation(); },
       {"requestLocation"},
       {}},
      {"isLocationEnabled",
       [](Reports& r) { r.add(std::to_string(Tarvolin::isLocationEnabled())); },
       [](Reports& r) { r.add(std::to_string(tarvolin_isLocationEnabled())); },
       {"isLocationEnabled"},
       {"1"}},
      {"isLocationTracking",
       [](Reports& r) { r.add(std::to_string(Tarvolin::isLocationTracking())); },
       [](Reports& r) { r.add(std::to_string(tarvolin_isLocationTracking())); },
       {"isLocationTracking"},
       {"0"}},
      {"getCurrentLocation answered with a fix",
       [](Reports& r) { Tarvolin::getCurrentLocation(25, cppLocation(r)); },
       [](Reports& r) { tarvolin_getCurrentLocation(25, cLocation, &r); },
       {"getCurrentLocation 25"},
       {"location 52.52"}},
      {"getCurrentLocation answered with an error",
       [](Reports& r) { Tarvolin::getCurrentLocation(3, cppLocation(r)); },
       [](Reports& r) { tarvolin_getCurrentLocation(3, cLocation, &r); },
       {"getCurrentLocation 3"},
       {"error KX408 no permission"}},
      {"getCurrentLocation without a handler",
       [](Reports&) { Tarvolin::getCurrentLocation(3, {}); },
       [](Reports&) { tarvolin_getCurrentLocation(3, nullptr, nullptr); },
       {"getCurrentLocation 3"},
       {}},
      {"updateCurrentLocation",
       [](Reports&) { Tarvolin::updateCurrentLocation(30); },
       [](Reports&) { tarvolin_updateCurrentLocation(30); },
       {"updateCurrentLocation 30"},
       {}},
      {"setTrackingInAppState",
       [](Reports&) { Tarvolin::setTrackingInAppState(TarvolinTrackingState::foreground); },
       [](Reports&) { tarvolin_setTrackingInAppState(1); },
       {"setTrackingInAppState 1"},
       {}},
      {"offlineLocationTracking",
       [](Reports&) { Tarvolin::offlineLocationTracking(false); },
       [](Reports&) { tarvolin_offlineLocationTracking(false); },
       {"offlineLocationTracking 0"},
       {}},
      {"enableAccuracyEngine",
       [](Reports&) { Tarvolin::enableAccuracyEngine(); },
       [](Reports&) { tarvolin_enableAccuracyEngine(); },
       {"enableAccuracyFilter"},
       {}},
      {"disableAccuracyEngine",
       [](Reports&) { Tarvolin::disableAccuracyEngine(); },
       [](Reports&) { tarvolin_disableAccuracyEngine(); },
       {"disableAccuracyFilter"},
       {}},
      {"publishSave",
       [&](Reports&) { Tarvolin::publishSave(publish); },
       [](Reports&) {
         // The row expects os_version=0 from both sides even though this text carries 1.
         tarvolin_publishSave(
             R"({"device_model":true,"os_version":1,"meta_data":{"fleet":"north"}})");
       },
       {R"(publishSave device_model=1 os_version=0 meta={"fleet":"north"})"},
       {}},
      {"publishOnly without options",
       [](Reports&) { Tarvolin::publishOnly(std::nullopt); },
       [](Reports&) { tarvolin_publishOnly(nullptr); },
       {"publishOnly -"},
       {}},
      {"stopPublishing",
       [](Reports&) { Tarvolin::stopPublishing(); },
       [](Reports&) { tarvolin_stopPublishing(); },
       {"stopPublishing"},
       {}},
      {"subscribe",
       [](Reports&) { Tarvolin::subscribe(TarvolinSubscribe::both, "U1"); },
       [](Reports&) { tarvolin_subscribe(0, "U1"); },
       {"subscribe 0 'U1'"},
       {}},
      {"unsubscribe with a kind outside the three and no id",
       [](Reports&) { Tarvolin::unsubscribe(static_cast<TarvolinSubscribe>(7), ""); },
       [](Reports&) { tarvolin_unsubscribe(7, nullptr); },
       {"unsubscribe 7 ''"},
       {}},
      {"subscribeTripStatus",
       [](Reports&) { Tarvolin::subscribeTripStatus("T1"); },
       [](Reports&) { tarvolin_subscribeTripStatus("T1"); },
       {"subscribeTripStatus T1"},
       {}},
      {"unsubscribeTripStatus",
       [](Reports&) { Tarvolin::unsubscribeTripStatus("T1"); },
       [](Reports&) { tarvolin_unsubscribeTripStatus("T1"); },
       {"unsubscribeTripStatus T1"},
       {}},
  };
  // Runs every row from C++ and then from C, holding each side to the same journal entries and
  // reports.
  checkRows(rows, *journal);
}

}  // namespace
}  // namespace tarvolin::testing
