// What the trip-store tests share: a real store file in the test's sandbox, the virtual loop and
// clock, a host delegate and a router that write into one journal, positions made to measure, a
// reader of the file's rows and a raw connection for what the store must not be able to prevent.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/OrvaneStatus.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/Trip.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "support/CapturingConsole.hpp"
#include "support/FreshSandbox.hpp"
#include "support/Journal.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/VirtualLoop.hpp"
#include "trips/MyTrip.hpp"
#include "trips/TripStorageManager.hpp"
#include "trips/TripsLocal.hpp"

namespace tarvolin::testing {

/// A plain connection to the store file of the test's own.
class RawFile {
 public:
  explicit RawFile(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10'000);
  }
  ~RawFile() { sqlite3_close(db_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  void exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  /// Every row of the table, every column, as text: what "no trace" is compared on.
  std::vector<std::string> rows(const std::string& table) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY pk";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = sqlite3_column_text(statement, c);
        row += (text ? reinterpret_cast<const char*>(text) : "<null>") + std::string("|");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }
  /// The rows of the four trip tables.
  std::vector<std::vector<std::string>> tripTables() {
    return {rows("TripsLocal"), rows("TripEventsLocal"), rows("MyTrip"), rows("MyTripRoute")};
  }

 private:
  sqlite3* db_ = nullptr;
};

/// A router that writes each position it is handed into the journal.
class JournalRouter final : public LocationDataManager {
 public:
  explicit JournalRouter(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void sendDataServer(const LocationPtr& location, const std::string& activity, bool isManual,
                      int speed, const std::optional<std::string>& locationId,
                      const std::optional<std::string>& recordedAt) override {
    journal_->add("sendDataServer " + std::to_string(location->coordinate().latitude) + " " +
                  activity + " " + (isManual ? "manual" : "tracked") + " " + std::to_string(speed) +
                  " " + locationId.value_or("-") + " " + recordedAt.value_or("-"));
  }

 private:
  std::shared_ptr<Journal> journal_;
};

/// A handler's report: the message (absent: none), the error and how often it came.
struct Answer {
  std::optional<std::string> message;
  std::optional<TarvolinError> error;
  int calls = 0;

  MessageHandler handler(std::shared_ptr<Journal> journal = nullptr) {
    return [this, journal](std::optional<std::string> m, std::optional<TarvolinError> e) {
      message = std::move(m);
      error = std::move(e);
      ++calls;
      if (journal) journal->add("completion");
    };
  }
};

class TripStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedUtil::setDefaultString("U1", kUserId);
    SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
    TripStorageManager::setSharedForTesting(store);
    LocationDataManager::setSharedForTesting(std::make_shared<JournalRouter>(journal));
    LocationDelegate::sharedInstance().setDelegate(host);
  }
  void TearDown() override {
    LocationDelegate::sharedInstance().setDelegate(nullptr);
    LocationDataManager::setSharedForTesting(nullptr);
    TripStorageManager::setSharedForTesting(nullptr);
  }

  std::filesystem::path storeFile() const {
    return sandbox->documents() / CoreDataStack::kStoreFileName;
  }

  /// A position; the altitude tells points apart in the route.
  static LocationPtr at(double latitude, double longitude, double altitude = 0.0) {
    return std::make_shared<const Location>(LocationCoordinate2D{latitude, longitude}, altitude,
                                            5.0, 3.0, Location::Timestamp{});
  }
  static double metres(const LocationPtr& from, const LocationPtr& to) {
    return to->distance(*from);
  }

  void advance(std::chrono::milliseconds by) { loop->advanceBy(by); }
  std::string now() const { return iso8601(loop->now()); }

  /// The action's dictionary as the trip operations make it; the time is now when not given.
  static nlohmann::json action(Trip kind, const std::string& tripId,
                               const std::string& locationId = "L1",
                               const std::optional<std::string>& time = std::nullopt) {
    return nlohmann::json(AppUtilis::tripParameter(kind, tripId, locationId, std::nullopt, time));
  }

  /// The rows of View's entity whose attribute equals the value, read through a context of the
  /// test's own (so that relationships can be followed while the fixture lives).
  template <class View>
  std::vector<View> rows(const std::string& key, const std::string& value) {
    auto result = reader.managedObjectContext()->fetch(
        platform::FetchRequest(std::string(View::entityName), key, value));
    EXPECT_EQ(result.error, std::nullopt);
    return platform::viewsOf<View>(result.objects);
  }
  template <class View>
  View only(const std::string& key, const std::string& value) {
    auto found = rows<View>(key, value);
    EXPECT_EQ(found.size(), 1u) << View::entityName << " " << value;
    return found.empty() ? View() : found.front();
  }
  MyTrip progressOf(const std::string& tripId) { return only<MyTrip>("tripId", tripId); }
  TripsLocal offlineTrip(const std::string& tripId) { return only<TripsLocal>("trip_id", tripId); }

  /// Creates the offline trip and starts it at the position; both must succeed.
  void createAndStart(const std::string& tripId, const LocationPtr& where) {
    Answer started;
    store->createTrip("L0", tripId);
    store->trip(action(Trip::Start, tripId), started.handler(), where);
    ASSERT_EQ(started.message, OrvaneStatus::TRIP_STARTED_SUCESS) << tripId;
  }

  std::shared_ptr<VirtualLoop> loop = installVirtualLoop();
  std::shared_ptr<CapturingConsole> console = installCapturingConsole();
  std::shared_ptr<platform::Sandbox> sandbox = installFreshSandbox();
  std::shared_ptr<MemoryDefaultsStore> defaults = installMemoryDefaults();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<RecordingDelegate> host = std::make_shared<RecordingDelegate>(
      RecordingDelegate::Implements{}, [j = journal](const std::string& call) { j->add(call); });
  std::shared_ptr<TripStorageManager> store = std::make_shared<TripStorageManager>();
  CoreDataStack reader;
};

}  // namespace tarvolin::testing
