// What the public doors (the C++ class and the C interface) answer for arguments the library
// cannot use as they are: text that is not UTF-8, texts and JSON values over the size bound (a
// text from C is not read past it), device tokens longer than their request header carries and
// JSON nested deeper than the library reads are refused before the coordinator sees them, to the
// handler or printed with their code (a custom accuracy out of range is not: custom tracking
// gives it a hundred metres; nor is the trip-status unsubscription's id, which is not used); a
// request an argument makes too large is refused with that reason, the longest device token taken
// goes out whole, and a base URL given with a trailing "/" still reaches "/v3/...".
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "coordinator/PublicRows.hpp"
#include "coordinator/TextArguments.hpp"
#include "foundation/ValueHelpers.hpp"
#include "rest/AppUtilisRequests.hpp"
#include "rest/HeaderFields.hpp"
#include "tarvolin/tarvolin.h"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

// Notes the name of each operation that takes a text, and answers nothing.
class NotedCoordinator final : public OrvaneManager {
 public:
  explicit NotedCoordinator(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  void intialize(const std::string&, const std::optional<std::string>&,
                 const std::optional<std::string>&, const std::optional<std::string>&,
                 const std::optional<std::string>&, std::int64_t) override {
    note("intialize");
  }
  void createUser(const std::string& description, UserHandler) override {
    note("createUser " + description);
  }
  void getUser(const std::string&, UserHandler) override { note("getUser"); }
  void setDescription(const std::string&) override { note("setDescription"); }
  void notificationOpenedHandler(const json&) override { note("notificationOpenedHandler"); }
  void startTrip(const std::string&, const std::optional<std::string>&, MessageHandler) override {
    note("startTrip");
  }
  void stopTrip(const std::string&, MessageHandler) override { note("stopTrip"); }
  void pauseTrip(const std::string&, MessageHandler) override { note("pauseTrip"); }
  void resumeTrip(const std::string&, MessageHandler) override { note("resumeTrip"); }
  void forceEndTrip(const std::string&, MessageHandler) override { note("forceEndTrip"); }
  void deleteTrip(const std::string&, MessageHandler) override { note("deleteTrip"); }
  void syncTrip(const std::string&, MessageHandler) override { note("syncTrip"); }
  void createTrip(const std::optional<JsonDictionary>& coordinate, bool,
                  CreateTripHandler) override {
    note("createTrip " + (coordinate ? json(*coordinate).dump() : "-"));
  }
  void getTrips(const std::string&, GetTripHandler) override { note("getTrips"); }
  void tripSummary(const std::string&, TripSummaryHandler) override { note("tripSummary"); }
  void tripListener(const std::string&, TripListenerHandler) override { note("tripListener"); }
  void startTracking(TarvolinTrackingMode, CustomOptions) override { note("startTracking"); }
  void startSelfTracking(TarvolinTrackingMode, CustomOptions) override {
    note("startSelfTracking");
  }
  void publishSave(const std::optional<TarvolinPublish>&) override { note("publishSave"); }
  void publishOnly(const std::optional<TarvolinPublish>&) override { note("publishOnly"); }
  void subscribe(TarvolinSubscribe, const std::string&) override { note("subscribe"); }
  void unsubscribe(TarvolinSubscribe, const std::string&) override { note("unsubscribe"); }
  void subscribeTripStatus(const std::string&) override { note("subscribeTripStatus"); }
  void unsubscribeTripStatus(const std::string&) override { note("unsubscribeTripStatus"); }
  void setDeviceToken(std::span<const std::uint8_t> token) override {
    note("setDeviceToken " + std::to_string(token.size()) + " bytes");
  }

 private:
  void note(std::string entry) { journal_->add(std::move(entry)); }
  std::shared_ptr<Journal> journal_;
};

template <class Record>
std::function<void(std::optional<Record>, std::optional<TarvolinError>)> cppRecord(Journal& r) {
  return [&r](std::optional<Record> record, std::optional<TarvolinError> error) {
    if (record) r.add("record");
    if (error) r.add("error " + error->code() + " " + error->message());
  };
}

void cRecord(const char* record, const tarvolin_error* error, void* data) {
  auto& reports = *static_cast<Journal*>(data);
  if (record != nullptr) reports.add("record");
  if (error != nullptr) reports.add(std::string("error ") + error->code + " " + error->message);
}

// Text that fills the end of readable memory with no NUL after it: the next page cannot be read,
// so anything that looks for the text's end past its `size` bytes crashes.
class UnendedText {
 public:
  explicit UnendedText(std::size_t size, std::string_view start = {}) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    readable_ = (size + page - 1) / page * page;
    void* mapped = ::mmap(nullptr, readable_ + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    base_ = static_cast<char*>(mapped);
    EXPECT_EQ(::mprotect(base_ + readable_, page, PROT_NONE), 0);
    text_ = base_ + readable_ - size;
    std::memset(text_, 'x', size);
    start.copy(text_, std::min(start.size(), size));
  }
  ~UnendedText() { ::munmap(base_, readable_ + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))); }
  UnendedText(const UnendedText&) = delete;
  UnendedText& operator=(const UnendedText&) = delete;

  const char* text() const { return text_; }

 private:
  char* base_ = nullptr;
  char* text_ = nullptr;
  std::size_t readable_ = 0;
};

class DoorErrorsTest : public CoordinatorFixture {
 protected:
  /// The console's last line, as a report of an operation without a handler.
  std::function<void(Journal&)> printed(std::function<void()> call) {
    return [this, call = std::move(call)](Journal& reports) {
      const auto before = console->lines().size();
      call();
      const auto lines = console->lines();
      for (auto i = before; i < lines.size(); ++i) reports.add("printed " + lines[i]);
    };
  }
};

TEST_F(DoorErrorsTest, TextThatIsNotUtf8IsRefusedAlikeInTextAndJsonBeforeAnythingIsDone) {
  OrvaneManager::setSharedForTesting(std::make_shared<NotedCoordinator>(journal));
  const std::string bad = "dri\xffver";                          // a stray byte
  const std::string overlong = std::string("\xc0\xaf") + "etc";  // "/" written in two bytes
  const std::string surrogate = "\xed\xa0\x80id";                // U+D800
  const std::string cut = "caf\xc3";                             // a character cut short
  const Lines refusedToHandler = {"error KX402 Text is not valid UTF-8"};
  const Lines refusedAndPrinted = {"printed KX402 Text is not valid UTF-8"};
  TarvolinPublish publish;
  publish.meta_data = json{{"fleet", {{"names", json::array({"ok", bad})}}}};
  const json badKey = {{bad, 1}};
  const json deepText = {{"a", {{"b", json::array({1, cut})}}}};
  const std::string publishText = R"({"meta_data":{"fleet":")" + bad + R"("}})";
  const std::string badJsonText = R"({"cid":")" + bad + R"("})";

  const std::vector<PublicRow> rows = {
      {"initialize",
       printed([&] { Tarvolin::initialize("pk", "https://b", std::nullopt, bad, "", 7); }),
       printed([&] { tarvolin_initialize(bad.c_str(), "https://b", nullptr, "iot", "", 7); }),
       {},
       refusedAndPrinted},
      {"createUser",
       [&](Journal& r) { Tarvolin::createUser(bad, cppRecord<TarvolinUser>(r)); },
       [&](Journal& r) { tarvolin_createUser(overlong.c_str(), cRecord, &r); },
       {},
       refusedToHandler},
      {"getUser",
       [&](Journal& r) { Tarvolin::getUser(surrogate, cppRecord<TarvolinUser>(r)); },
       [&](Journal& r) { tarvolin_getUser(cut.c_str(), cRecord, &r); },
       {},
       refusedToHandler},
      {"setDescription",
       printed([&] { Tarvolin::setDescription(bad); }),
       printed([&] { tarvolin_setDescription(cut.c_str()); }),
       {},
       refusedAndPrinted},
      {"notificationOpenedHandler",
       printed([&] { Tarvolin::notificationOpenedHandler(badKey); }),
       printed([&] { tarvolin_notificationOpenedHandler(badJsonText.c_str()); }),
       {},
       refusedAndPrinted},
      {"startTrip, the description",
       [&](Journal& r) { Tarvolin::startTrip("T1", bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_startTrip("T1", bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"stopTrip",
       [&](Journal& r) { Tarvolin::stopTrip(bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_stopTrip(bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"pauseTrip",
       [&](Journal& r) { Tarvolin::pauseTrip(bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_pauseTrip(bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"resumeTrip",
       [&](Journal& r) { Tarvolin::resumeTrip(bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_resumeTrip(bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"forceEndTrip",
       [&](Journal& r) { Tarvolin::forceEndTrip(bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_forceEndTrip(bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"deleteTrip",
       [&](Journal& r) { Tarvolin::deleteTrip(bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_deleteTrip(bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"syncTrip",
       [&](Journal& r) { Tarvolin::syncTrip(bad, cppMessage(r)); },
       [&](Journal& r) { tarvolin_syncTrip(bad.c_str(), cMessage, &r); },
       {},
       refusedToHandler},
      {"createTrip, a text deep inside the coordinate",
       [&](Journal& r) {
         Tarvolin::createTrip(false, deepText.get<Tarvolin::TripCoordinate>(),
                              cppRecord<TarvolinCreateTrip>(r));
       },
       [&](Journal& r) { tarvolin_createTrip(false, badJsonText.c_str(), cRecord, &r); },
       {},
       refusedToHandler},
      {"getTripDetails",
       [&](Journal& r) { Tarvolin::getTripDetails(bad, cppRecord<TarvolinGetTrip>(r)); },
       [&](Journal& r) { tarvolin_getTripDetails(bad.c_str(), cRecord, &r); },
       {},
       refusedToHandler},
      {"getTripSummary",
       [&](Journal& r) { Tarvolin::getTripSummary(bad, cppRecord<TarvolinTripSummary>(r)); },
       [&](Journal& r) { tarvolin_getTripSummary(bad.c_str(), cRecord, &r); },
       {},
       refusedToHandler},
      {"getTripStatus",
       [&](Journal& r) { Tarvolin::getTripStatus(bad, cppRecord<TarvolinTripListener>(r)); },
       [&](Journal& r) { tarvolin_getTripStatus(bad.c_str(), cRecord, &r); },
       {},
       refusedToHandler},
      {"publishSave, the meta-data",
       printed([&] { Tarvolin::publishSave(publish); }),
       printed([&] { tarvolin_publishSave(publishText.c_str()); }),
       {},
       refusedAndPrinted},
      {"publishOnly, the meta-data",
       printed([&] { Tarvolin::publishOnly(publish); }),
       printed([&] { tarvolin_publishOnly(publishText.c_str()); }),
       {},
       refusedAndPrinted},
      {"startTracking's options from C",
       printed([&] { tarvolin_startTracking(3, publishText.c_str()); }),
       printed([&] { tarvolin_startSelfTracking(3, publishText.c_str()); }),
       {},
       refusedAndPrinted},
      {"subscribe",
       printed([&] { Tarvolin::subscribe(TarvolinSubscribe::location, bad); }),
       printed([&] { tarvolin_subscribe(1, bad.c_str()); }),
       {},
       refusedAndPrinted},
      {"unsubscribe",
       printed([&] { Tarvolin::unsubscribe(TarvolinSubscribe::location, bad); }),
       printed([&] { tarvolin_unsubscribe(1, bad.c_str()); }),
       {},
       refusedAndPrinted},
      {"subscribeTripStatus",
       printed([&] { Tarvolin::subscribeTripStatus(bad); }),
       printed([&] { tarvolin_subscribeTripStatus(bad.c_str()); }),
       {},
       refusedAndPrinted},
      // Its id is not used: any text unsubscribes.
      {"unsubscribeTripStatus",
       printed([&] { Tarvolin::unsubscribeTripStatus(bad); }),
       printed([&] { tarvolin_unsubscribeTripStatus(bad.c_str()); }),
       {"unsubscribeTripStatus"},
       {}},
      // Well-formed text of any script goes through as it is.
      {"createUser, UTF-8 beyond ASCII",
       [&](Journal&) { Tarvolin::createUser("Zo\u00eb \u65e5\u672c \U0001F69A", {}); },
       [&](Journal& r) { tarvolin_createUser("Zo\u00eb \u65e5\u672c \U0001F69A", nullptr, &r); },
       {"createUser Zo\u00eb \u65e5\u672c \U0001F69A"},
       {}},
      {"createTrip, UTF-8 beyond ASCII",
       [&](Journal& r) {
         Tarvolin::createTrip(false, json{{"caf\u00e9", "\u00fc"}}.get<Tarvolin::TripCoordinate>(),
                              cppRecord<TarvolinCreateTrip>(r));
       },
       [&](Journal& r) { tarvolin_createTrip(false, "{\"caf\u00e9\":\"\u00fc\"}", cRecord, &r); },
       {"createTrip {\"caf\u00e9\":\"\u00fc\"}"},
       {}},
  };
  checkRows(rows, *journal);
}

// Objects holding one another `levels` deep, the innermost empty: built and written out without
// recursion, since a value this deep must never be copied.
json nested(std::size_t levels) {
  json value = json::object();
  for (std::size_t level = 1; level < levels; ++level) {
    json outer = json::object();
    outer["a"] = std::move(value);
    value = std::move(outer);
  }
  return value;
}
std::string nestedText(std::size_t levels) {
  std::string text;
  for (std::size_t level = 1; level < levels; ++level) text += R"({"a":)";
  return text + "{}" + std::string(levels - 1, '}');
}

std::shared_ptr<TarvolinTrackingCustomMethods> withAccuracy(std::int64_t raw) {
  auto options = std::make_shared<TarvolinTrackingCustomMethods>();
  options->desiredAccuracy = static_cast<LocationAccuracy>(raw);
  return options;
}

// Values that would hold up or crash the host further on: each refused with its reason, from C++
// and from C; just within each bound they go through, and so does any custom accuracy.
TEST_F(DoorErrorsTest, TooLargeTooDeepOrOutOfRangeValuesAreRefusedWithTheirReason) {
  OrvaneManager::setSharedForTesting(std::make_shared<NotedCoordinator>(journal));
  constexpr std::size_t most = TextArguments::kMostBytes;
  const std::string atBound(most, 'x');
  const std::string overBound(most + 1, 'x');
  const json largeJson = {{"a", atBound}};  // the object, its key and its text
  const std::string largeText = R"({"a":")" + atBound + R"("})";
  std::optional<Tarvolin::TripCoordinate> largeCoordinate = Tarvolin::TripCoordinate();
  largeCoordinate->emplace("a", atBound);
  std::optional<TarvolinPublish> largePublish = TarvolinPublish();
  largePublish->meta_data = largeJson;

  // 20,000 levels: far beyond any stack a copy or a print of them would need.
  constexpr std::size_t deep = 20000;
  const json deepJson = nested(deep);
  const std::string deepText = nestedText(deep);
  std::optional<Tarvolin::TripCoordinate> deepCoordinate = Tarvolin::TripCoordinate();
  deepCoordinate->emplace("a", nested(deep - 1));
  std::optional<TarvolinPublish> deepPublish = TarvolinPublish();
  deepPublish->meta_data = nested(deep);
  const std::string deepPublishText = R"({"meta_data":)" + deepText + "}";
  std::optional<Tarvolin::TripCoordinate> deepestAllowed = Tarvolin::TripCoordinate();
  deepestAllowed->emplace("a", nested(TextArguments::kMostLevels - 1));

  const auto toHandler = [](const char* reason) {
    return Lines{std::string("error KX402 ") + reason};
  };
  const auto printedLine = [](const char* reason) {
    return Lines{std::string("printed KX402 ") + reason};
  };
  // A device token is sent in a request header, as two hexadecimal digits a byte.
  const std::vector<std::uint8_t> tokenAtBound(HeaderFields::kMostDeviceTokenBytes, 0xab);
  const std::vector<std::uint8_t> tokenOverBound(HeaderFields::kMostDeviceTokenBytes + 1, 0xab);
  const std::vector<std::uint8_t> tokenOfAMiB(most, 0xab);
  // A text from C whose end lies beyond the memory the host can read: a door reads no further
  // than one byte past the bound.
  const UnendedText unended(most + 1);
  const UnendedText unendedJson(most + 1, R"({"a":")");
  const std::vector<PublicRow> rows = {
      {"createUser, a text over the bound",
       [&](Journal& r) { Tarvolin::createUser(overBound, cppRecord<TarvolinUser>(r)); },
       [&](Journal& r) { tarvolin_createUser(overBound.c_str(), cRecord, &r); },
       {},
       toHandler(TextArguments::ERROR_TEXT_TOO_LONG)},
      {"startTrip, a description over the bound",
       [&](Journal& r) { Tarvolin::startTrip("T1", overBound, cppMessage(r)); },
       [&](Journal& r) { tarvolin_startTrip("T1", overBound.c_str(), cMessage, &r); },
       {},
       toHandler(TextArguments::ERROR_TEXT_TOO_LONG)},
      {"setDescription, a text over the bound",
       printed([&] { Tarvolin::setDescription(overBound); }),
       printed([&] { tarvolin_setDescription(overBound.c_str()); }),
       {},
       printedLine(TextArguments::ERROR_TEXT_TOO_LONG)},
      {"createTrip, a coordinate over the bound",
       [&](Journal& r) {
         Tarvolin::createTrip(false, largeCoordinate, cppRecord<TarvolinCreateTrip>(r));
       },
       [&](Journal& r) { tarvolin_createTrip(false, largeText.c_str(), cRecord, &r); },
       {},
       toHandler(TextArguments::ERROR_JSON_TOO_LARGE)},
      {"publishSave, meta-data over the bound",
       printed([&] { Tarvolin::publishSave(largePublish); }),
       printed([&] { tarvolin_publishSave((R"({"meta_data":)" + largeText + "}").c_str()); }),
       {},
       printedLine(TextArguments::ERROR_JSON_TOO_LARGE)},
      {"createTrip, a coordinate 20,000 levels deep",
       [&](Journal& r) {
         Tarvolin::createTrip(false, deepCoordinate, cppRecord<TarvolinCreateTrip>(r));
       },
       [&](Journal& r) { tarvolin_createTrip(false, deepText.c_str(), cRecord, &r); },
       {},
       toHandler(TextArguments::ERROR_JSON_TOO_DEEP)},
      {"notificationOpenedHandler, user info 20,000 levels deep",
       printed([&] { Tarvolin::notificationOpenedHandler(deepJson); }),
       printed([&] { tarvolin_notificationOpenedHandler(deepText.c_str()); }),
       {},
       printedLine(TextArguments::ERROR_JSON_TOO_DEEP)},
      {"publishOnly, meta-data 20,000 levels deep",
       printed([&] { Tarvolin::publishOnly(deepPublish); }),
       printed([&] { tarvolin_publishOnly(deepPublishText.c_str()); }),
       {},
       printedLine(TextArguments::ERROR_JSON_TOO_DEEP)},
      {"startTracking's options from C, 20,000 levels deep",
       printed([&] { tarvolin_startTracking(3, deepText.c_str()); }),
       printed([&] { tarvolin_startSelfTracking(3, deepText.c_str()); }),
       {},
       printedLine(TextArguments::ERROR_JSON_TOO_DEEP)},
      {"setDeviceToken, a token one byte longer than its header carries",
       printed([&] { Tarvolin::setDeviceToken(tokenOverBound); }),
       printed([&] { tarvolin_setDeviceToken(tokenOverBound.data(), tokenOverBound.size()); }),
       {},
       printedLine(TextArguments::ERROR_TOKEN_TOO_LONG)},
      {"setDeviceToken, a token of 1 MiB",
       printed([&] { Tarvolin::setDeviceToken(tokenOfAMiB); }),
       printed([&] { tarvolin_setDeviceToken(tokenOfAMiB.data(), tokenOfAMiB.size()); }),
       {},
       printedLine(TextArguments::ERROR_TOKEN_TOO_LONG)},
      {"createUser, a text from C without its end in reach",
       [&](Journal& r) { Tarvolin::createUser(overBound, cppRecord<TarvolinUser>(r)); },
       [&](Journal& r) { tarvolin_createUser(unended.text(), cRecord, &r); },
       {},
       toHandler(TextArguments::ERROR_TEXT_TOO_LONG)},
      {"initialize, a key from C without its end in reach",
       printed([&] { Tarvolin::initialize(overBound, "https://b", std::nullopt, "", "", 7); }),
       printed([&] { tarvolin_initialize(unended.text(), "https://b", nullptr, "", "", 7); }),
       {},
       printedLine(TextArguments::ERROR_TEXT_TOO_LONG)},
      {"createTrip, a coordinate from C without its end in reach",
       [&](Journal& r) {
         Tarvolin::createTrip(false, largeCoordinate, cppRecord<TarvolinCreateTrip>(r));
       },
       [&](Journal& r) { tarvolin_createTrip(false, unendedJson.text(), cRecord, &r); },
       {},
       toHandler(TextArguments::ERROR_JSON_TOO_LARGE)},
      {"publishSave, options from C without their end in reach",
       printed([&] { Tarvolin::publishSave(largePublish); }),
       printed([&] { tarvolin_publishSave(unendedJson.text()); }),
       {},
       printedLine(TextArguments::ERROR_JSON_TOO_LARGE)},
      // Its id is not used: a text over the bound unsubscribes too, read no further from C.
      {"unsubscribeTripStatus, a text over the bound",
       printed([&] { Tarvolin::unsubscribeTripStatus(overBound); }),
       printed([&] { tarvolin_unsubscribeTripStatus(unended.text()); }),
       {"unsubscribeTripStatus"},
       {}},
      // Within the bounds.
      {"setDeviceToken, a token at the bound",
       [&](Journal&) { Tarvolin::setDeviceToken(tokenAtBound); },
       [&](Journal&) { tarvolin_setDeviceToken(tokenAtBound.data(), tokenAtBound.size()); },
       {"setDeviceToken 4088 bytes"},
       {}},
      {"createUser, a text at the bound",
       [&](Journal&) { Tarvolin::createUser(atBound, {}); },
       [&](Journal&) { tarvolin_createUser(atBound.c_str(), nullptr, nullptr); },
       {"createUser " + atBound},
       {}},
      {"createTrip, a coordinate 64 levels deep",
       [&](Journal&) { Tarvolin::createTrip(false, deepestAllowed, {}); },
       [&](Journal&) {
         tarvolin_createTrip(false, nestedText(TextArguments::kMostLevels).c_str(), nullptr,
                             nullptr);
       },
       {"createTrip " + nestedText(TextArguments::kMostLevels)},
       {}},
      {"startTracking, the first and the last accuracy",
       [&](Journal&) { Tarvolin::startTracking(TarvolinTrackingMode::custom, withAccuracy(5)); },
       [&](Journal&) { tarvolin_startTracking(3, R"({"desiredAccuracy":0})"); },
       {"startTracking"},
       {}},
      // None of the six: custom tracking asks a hundred metres for it.
      {"startTracking, an accuracy out of range",
       printed(
           [&] { Tarvolin::startTracking(TarvolinTrackingMode::custom, withAccuracy(INT64_MAX)); }),
       printed([&] { tarvolin_startTracking(3, R"({"desiredAccuracy":9223372036854775807})"); }),
       {"startTracking"},
       {}},
      {"startSelfTracking, an accuracy out of range",
       printed(
           [&] { Tarvolin::startSelfTracking(TarvolinTrackingMode::custom, withAccuracy(-1)); }),
       printed([&] { tarvolin_startSelfTracking(3, R"({"desiredAccuracy":6})"); }),
       {"startSelfTracking"},
       {}},
  };
  checkRows(rows, *journal);
}

// An argument that would make a URL or header field longer than web servers accept is not sent:
// the handler hears why, where before it heard of a network or server failure.
TEST_F(DoorErrorsTest, ARequestAnArgumentMakesTooLargeIsRefusedWithThatReason) {
  MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  signIn();
  initialize();
  const TarvolinError tooLarge(
      "KX402",
      "Request not sent: an argument makes its URL, or a header field line with its CR LF, longer "
      "than 8192 bytes");

  Tarvolin::getUser(std::string(1 << 20, 'u'), userHandler());  // 1 MiB: the query
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().back(), (Outcome{std::nullopt, tooLarge}));

  // Just within the bound it goes.
  const std::string query = "/v3/user/?user_id=";
  std::string longest = backend.baseUrl() + AppUtilis::getUserURL("U1");
  const std::string id = "U1" + std::string(8192 - longest.size(), 'v');
  Tarvolin::getUser(id, userHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 2; }));
  EXPECT_EQ(outcomes.items().back(), (Outcome{"U1", std::nullopt}));

  // A device token an earlier version took and stored (1 MiB, 2 MiB as text) is more than its
  // header field carries: it counts as none, and the lookup goes out without it.
  TokenManager::setDeviceToken(std::string(1 << 21, 'a'));
  Tarvolin::getUser("U1", userHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 3; }));
  EXPECT_EQ(outcomes.items().back(), (Outcome{"U1", std::nullopt}));

  // Only the requests within the bound reached the backend.
  const auto sent = backend.requests().items();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.front().target.size(), 8192 - backend.baseUrl().size());
  EXPECT_EQ(sent.back().header("Device-Token"), std::nullopt);
}

// The longest device token the doors take goes out whole, in the user lookup's header field; one
// byte more is refused at both doors, and the token taken before stays.
TEST_F(DoorErrorsTest, TheLongestDeviceTokenTheDoorsTakeGoesOutWhole) {
  MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  signIn();
  SharedUtil::setDefaultBoolean(true, kSetDeviceToken);  // the backend holds one: no upload
  initialize();
  using Token = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::function<void(const Token&)> set;
  };
  const Case cases[] = {
      {"C++", [](const Token& token) { Tarvolin::setDeviceToken(token); }},
      {"C", [](const Token& token) { tarvolin_setDeviceToken(token.data(), token.size()); }},
  };
  const std::string refused = std::string("KX402 ") + TextArguments::ERROR_TOKEN_TOO_LONG;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Token longest(HeaderFields::kMostDeviceTokenBytes, static_cast<std::uint8_t>(0xa0 + i));
    c.set(longest);
    c.set(Token(HeaderFields::kMostDeviceTokenBytes + 1, 0x0b));
    EXPECT_EQ(lastPrinted(), refused) << c.name;

    Tarvolin::getUser("U1", userHandler());
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == i + 1; })) << c.name;
    EXPECT_EQ(outcomes.items().back(), (Outcome{"U1", std::nullopt})) << c.name;
    const auto sent = backend.requests().items();
    ASSERT_EQ(sent.size(), i + 1) << c.name;
    const auto field = sent.back().header("Device-Token");
    EXPECT_EQ(field, hexString(longest)) << c.name;
    EXPECT_EQ(field.value_or("").size(), 8176u) << c.name;  // with "Device-Token: ", CR LF: 8192
  }
}

TEST_F(DoorErrorsTest, ABaseUrlEndingInASlashReachesV3WithOneSlash) {
  MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  Tarvolin::initialize("pk_live", backend.baseUrl() + "/", "eu-west-1:identity", "iot.example",
                       "cloud-passphrase", 7);
  ASSERT_TRUE(pumpUntil([] { return !TokenManager::getSDKToken().empty(); }));
  Tarvolin::createUser("driver", userHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().front(), (Outcome{"U1", std::nullopt}));
  EXPECT_EQ(requestLines(), (Lines{"POST /v3/user/token/", "POST /v3/user/"}));
}

}  // namespace
}  // namespace tarvolin::testing
