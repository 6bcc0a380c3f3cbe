// The trip operations of the public class and of the C interface reach the coordinator's trip
// operations with their arguments in the coordinator's order, and hand back what it answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "coordinator/PublicRows.hpp"
#include "coordinator/RecordJson.hpp"
#include "tarvolin/tarvolin.h"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

// Notes every trip call with its arguments and answers each handler once with a fixed outcome.
class TripForwardingCoordinator final : public OrvaneManager {
 public:
  // Every call that reaches this coordinator is noted in the fixture's journal. SetUp shares that
  // journal, so the rows can compare what the coordinator saw with what they expect.
  explicit TripForwardingCoordinator(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}

  // As the rows expect, shown() writes an id in single quotes with no escaping ("T'1" becomes
  // 'T'1'), and an empty description as "-".
  void startTrip(const std::string& id, const std::optional<std::string>& description,
                 MessageHandler handler) override {
    answer("startTrip " + shown(id) + " " + shown(description), handler);
  }
  void stopTrip(const std::string& id, MessageHandler handler) override {
    answer("stopTrip " + shown(id), handler);
  }
  void pauseTrip(const std::string& id, MessageHandler handler) override {
    answer("pauseTrip " + shown(id), handler);
  }
  void resumeTrip(const std::string& id, MessageHandler handler) override {
    answer("resumeTrip " + shown(id), handler);
  }
  void forceEndTrip(const std::string& id, MessageHandler handler) override {
    answer("forceEndTrip " + shown(id), handler);
  }
  // This is the one message operation that answers with an error instead of "done", so the table
  // also covers the error path of a message handler. The row sends an empty C++ id and a null C
  // id, and both are expected to arrive as ''.
  void deleteTrip(const std::string& id, MessageHandler handler) override {
    journal_->add("deleteTrip " + shown(id));
    handler(std::nullopt, TarvolinError("KX402", "Trip id does not exist"));
  }
  void syncTrip(const std::string& id, MessageHandler handler) override {
    answer("syncTrip " + shown(id), handler);
  }
  // std::to_string(bool) writes the flag as 1 or 0. The answer is always the two trips T1 and T2,
  // whatever the flag.
  void activeTrips(bool offline, TripsHandler handler) override {
    journal_->add("activeTrips offline=" + std::to_string(offline));
    handler(std::vector<TarvolinTrip>{trip("T1"), trip("T2")}, std::nullopt);
  }
  // The coordinate is noted as its JSON dump, or "-" when absent. The answer is the same
  // one-origin record whatever arrives, which is why both createTrip rows expect the same
  // `created` text.
  void createTrip(const std::optional<JsonDictionary>& coordinate, bool offline,
                  CreateTripHandler handler) override {
    journal_->add("createTrip " + (coordinate ? json(*coordinate).dump() : "-") +
                  " offline=" + std::to_string(offline));
    handler(TarvolinCreateTrip::fromDictionary(
                {{"id", "T1"}, {"origins", json::array({{{"loc_type", "origin"}}})}}),
            std::nullopt);
  }
  // The id is echoed into the record. The distance and the single event let the row check how
  // nested values and numbers come out in the record's JSON text.
  void getTrips(const std::string& id, GetTripHandler handler) override {
    journal_->add("getTrips " + shown(id));
    handler(TarvolinGetTrip::fromDictionary({{"id", id},
                                             {"distance_covered", 12.5},
                                             {"events", json::array({json{{"event_type", "e"}}})}}),
            std::nullopt);
  }
  // Answers with an error only, so getTripSummary checks the record-handler error path.
  void tripSummary(const std::string& id, TripSummaryHandler handler) override {
    journal_->add("tripSummary " + shown(id));
    handler(std::nullopt, TarvolinError("KX402", "Trip not yet started"));
  }
  // The expected JSON reads speed 2.0, distance 120.0 and duration 60.0. So the values after the
  // id are taken as speed, distance and duration, in that order.
  void tripListener(const std::string& id, TripListenerHandler handler) override {
    journal_->add("tripListener " + shown(id));
    handler(TarvolinTripListener(id, 2.0, 120.0, 60.0, "2026-01-01T00:00:00.000Z"), std::nullopt);
  }

 private:
  // The entry is noted before the handler runs, so the journal order follows the call order. Each
  // message operation answers "done", which the rows expect as "message done".
  void answer(std::string entry, const MessageHandler& handler) {
    journal_->add(std::move(entry));
    handler("done", std::nullopt);
  }
  // Only the id and the sync status are set. Every other field shows up in the expected JSON as
  // null or false.
  static TarvolinTrip trip(const std::string& id) {
    return TarvolinTrip::fromDictionary({{"id", id}, {"syncStatus", "not_synced"}});
  }
  std::shared_ptr<Journal> journal_;
};

// What the host's handlers received, in words: the message or record (as the C interface's JSON
// text for records), then the error.
using Reports = Journal;

// This is the C callback. Its data pointer is the Reports the row passed in, and a non-null record
// and a non-null error are each noted, record first.
void cRecord(const char* record, const tarvolin_error* error, void* data) {
  auto& reports = *static_cast<Reports*>(data);
  if (record != nullptr) reports.add(std::string("record ") + record);
  if (error != nullptr) reports.add(std::string("error ") + error->code + " " + error->message);
}

// A C++ record handler reporting the record as the C interface writes it.
template <class Record>
std::function<void(std::optional<Record>, std::optional<TarvolinError>)> cppRecord(
    Reports& reports) {
  // Captures the reports by reference, so the handler must not be called after they are gone.
  // Turning the record into the C interface's JSON text lets the C++ and C calls of a row be
  // compared against one expected line.
  return [&reports](std::optional<Record> record, std::optional<TarvolinError> error) {
    if (record) reports.add("record " + jsonText(toJson(*record)));
    if (error) reports.add("error " + error->code() + " " + error->message());
  };
}

class TripPublicClassTest : public CoordinatorFixture {
 protected:
  // The forwarding coordinator is installed after the fixture's own setup, so each public and C
  // call in these tests reaches it instead of the real coordinator.
  void SetUp() override {
    CoordinatorFixture::SetUp();
    OrvaneManager::setSharedForTesting(std::make_shared<TripForwardingCoordinator>(journal));
  }
};

TEST_F(TripPublicClassTest, EachTripOperationReachesItsCoordinatorOperationWithItsArguments) {
  const Lines done = {"message done"};
  // There is one origin with a coordinate pair. Its dump goes into the expected journal line, so
  // the C text and the C++ TripCoordinate must both arrive as this same dictionary.
  const json coordinate = {{"origins", {{{"coordinates", {52.5, 13.4}}}}}};
  // This is the fixed createTrip answer as the C interface writes it. Keys are camelCase in sorted
  // order (loc_type becomes locType, id becomes tripId), and unset fields are null or false.
  const std::string created =
      R"(record {"createdAt":null,"destinations":[],"isDeleted":false,"isEnded":false,)"
      R"("isStarted":false,"origins":[{"coordinates":null,"createdAt":null,"id":null,)"
      R"("locType":"origin","reached":false,"tripId":null,"updatedAt":null}],"tripId":"T1",)"
      R"("tripTrackingUrl":null,"updatedAt":null,"userId":null})";
  // Each row names an operation, its C++ call, its C call, the journal lines the coordinator
  // should note, and the reports the handler should receive.
  const std::vector<PublicRow> rows = {
      {"startTrip",
       [](Reports& r) { Tarvolin::startTrip("T'1", "commute", cppMessage(r)); },
       [](Reports& r) { tarvolin_startTrip("T'1", "commute", cMessage, &r); },
       {"startTrip 'T'1' 'commute'"},
       done},
      {"startTrip without a description",
       [](Reports& r) { Tarvolin::startTrip("T1", std::nullopt, cppMessage(r)); },
       [](Reports& r) { tarvolin_startTrip("T1", nullptr, cMessage, &r); },
       {"startTrip 'T1' -"},
       done},
      {"stopTrip",
       [](Reports& r) { Tarvolin::stopTrip("T1", cppMessage(r)); },
       [](Reports& r) { tarvolin_stopTrip("T1", cMessage, &r); },
       {"stopTrip 'T1'"},
       done},
      {"pauseTrip",
       [](Reports& r) { Tarvolin::pauseTrip("T1", cppMessage(r)); },
       [](Reports& r) { tarvolin_pauseTrip("T1", cMessage, &r); },
       {"pauseTrip 'T1'"},
       done},
      {"resumeTrip",
       [](Reports& r) { Tarvolin::resumeTrip("T1", cppMessage(r)); },
       [](Reports& r) { tarvolin_resumeTrip("T1", cMessage, &r); },
       {"resumeTrip 'T1'"},
       done},
      {"forceEndTrip",
       [](Reports& r) { Tarvolin::forceEndTrip("T1", cppMessage(r)); },
       [](Reports& r) { tarvolin_forceEndTrip("T1", cMessage, &r); },
       {"forceEndTrip 'T1'"},
       done},
      {"deleteTrip",
       [](Reports& r) { Tarvolin::deleteTrip("", cppMessage(r)); },
       [](Reports& r) { tarvolin_deleteTrip(nullptr, cMessage, &r); },
       {"deleteTrip ''"},
       {"error KX402 Trip id does not exist"}},
      {"syncTrip",
       [](Reports& r) { Tarvolin::syncTrip("T1", cppMessage(r)); },
       [](Reports& r) { tarvolin_syncTrip("T1", cMessage, &r); },
       {"syncTrip 'T1'"},
       done},
      {"activeTrips",
       [](Reports& r) { Tarvolin::activeTrips(true, cppRecord<std::vector<TarvolinTrip>>(r)); },
       [](Reports& r) { tarvolin_activeTrips(true, cRecord, &r); },
       {"activeTrips offline=1"},
       {R"(record [{"createdAt":null,"deleted":false,"ended":false,"paused":false,)"
        R"("started":false,"syncStatus":"not_synced","tripId":"T1","updatedAt":null},)"
        R"({"createdAt":null,"deleted":false,"ended":false,"paused":false,"started":false,)"
        R"("syncStatus":"not_synced","tripId":"T2","updatedAt":null}])"}},
      // The flag comes first here, the coordinate first at the coordinator.
      {"createTrip",
       [&](Reports& r) {
         // get<> turns the JSON into the public class's coordinate type. The C++ call then carries
         // the same data the C call passes as text.
         Tarvolin::createTrip(true, coordinate.get<Tarvolin::TripCoordinate>(),
                              cppRecord<TarvolinCreateTrip>(r));
       },
       [&](Reports& r) { tarvolin_createTrip(true, coordinate.dump().c_str(), cRecord, &r); },
       {"createTrip " + coordinate.dump() + " offline=1"},
       {created}},
      {"createTrip without a coordinate",
       [](Reports& r) {
         // A null C pointer and std::nullopt are both expected to reach the coordinator as "no
         // coordinate", noted as "-".
         Tarvolin::createTrip(false, std::nullopt, cppRecord<TarvolinCreateTrip>(r));
       },
       [](Reports& r) { tarvolin_createTrip(false, nullptr, cRecord, &r); },
       {"createTrip - offline=0"},
       {created}},
      {"getTripDetails",
       [](Reports& r) { Tarvolin::getTripDetails("T1", cppRecord<TarvolinGetTrip>(r)); },
       [](Reports& r) { tarvolin_getTripDetails("T1", cRecord, &r); },
       {"getTrips 'T1'"},
       {R"(record {"createdAt":null,"destinations":[],"distanceCovered":12.5,"duration":0,)"
        R"("events":[{"createdAt":null,"eventType":"e","id":null,"isDeleted":false,)"
        R"("tripId":null,"userId":null,"userLocationId":null}],"isDeleted":false,)"
        R"("isEnded":false,"isPaused":false,"isStarted":false,"origins":[],"projectId":null,)"
        R"("tripEndedAt":null,"tripId":"T1","tripStartedAt":null,"updatedAt":null,)"
        R"("userId":null})"}},
      {"getTripSummary",
       [](Reports& r) { Tarvolin::getTripSummary("T1", cppRecord<TarvolinTripSummary>(r)); },
       [](Reports& r) { tarvolin_getTripSummary("T1", cRecord, &r); },
       {"tripSummary 'T1'"},
       {"error KX402 Trip not yet started"}},
      {"getTripStatus",
       [](Reports& r) { Tarvolin::getTripStatus("T1", cppRecord<TarvolinTripListener>(r)); },
       [](Reports& r) { tarvolin_getTripStatus("T1", cRecord, &r); },
       {"tripListener 'T1'"},
       {R"(record {"distance":120.0,"duration":60.0,"speed":2.0,)"
        R"("startedTime":"2026-01-01T00:00:00.000Z","tripId":"T1"})"}},
  };
  checkRows(rows, *journal);
}

// The C createTrip parses its coordinate text first. Anything that is not a JSON object is refused
// with KX402 and never reaches the coordinator.
TEST_F(TripPublicClassTest, ACoordinateThatIsNotAJsonObjectIsRefusedBeforeAnythingIsCreated) {
  // The inputs are an array, truncated JSON, an empty string and JSON null. None of them yields an
  // object.
  for (const char* text : {"[1,2]", "{\"origins\":", "", "null"}) {
    SCOPED_TRACE(text);
    Reports reports;
    // Exactly one report is expected: the error, with no record.
    tarvolin_createTrip(false, text, cRecord, &reports);
    EXPECT_EQ(reports.entries(), Lines{"error KX402 Invalid request"});
    // The same text is sent again with no callback and no data, so the refusal must also happen
    // when no one receives it.
    tarvolin_createTrip(false, text, nullptr, nullptr);
  }
  // Across all eight calls, nothing may have been noted by the coordinator.
  EXPECT_TRUE(journal->entries().empty());
}

}  // namespace
}  // namespace tarvolin::testing
