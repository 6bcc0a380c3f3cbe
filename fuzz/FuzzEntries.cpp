#include "FuzzEntries.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/HttpOfflineLocationUtils.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "pipeline/PublishMessage.hpp"
#include "pipeline/StoredValues.hpp"
#include "pipeline/TarvolinModel.hpp"
#include "platform/Environment.hpp"
#include "platform/location/RecordedTrack.hpp"
#include "platform/objectstore/PersistentContainer.hpp"
#include "platform/storage/JsonText.hpp"
#include "platform/storage/RowCarry.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "platform/storage/Value.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/ActiveTripResponse.hpp"
#include "rest/NotificationResponse.hpp"
#include "rest/OAuthResponse.hpp"
#include "rest/OrvaneClient.hpp"
#include "rest/ServerResponse.hpp"
#include "support/FakeDevice.hpp"
#include "support/FakeReachability.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/VirtualLoop.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::fuzz {

void violated(std::string_view what) {
  std::fprintf(stderr, "fuzz entry: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

using nlohmann::json;

// ----- reading an input one field at a time ------------------------------------------------------

// Past the end every number reads as zero and every text as empty, so any input is usable.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[position_++]; }
  template <class T>
  T raw() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - std::min(position_, size_));
    std::memcpy(&value, data_ + position_, n);
    position_ += n;
    return value;
  }
  /// A length byte, then that many bytes.
  std::string text() { return take(byte()); }
  std::string rest() { return take(size_ - std::min(position_, size_)); }

 private:
  std::string take(std::size_t count) {
    count = std::min(count, size_ - std::min(position_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return out;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Binds a value of the kind the input picks: any of SQLite's own, whatever the column holds.
void bindAnyValue(sqlite3_stmt* statement, int index, Input& input) {
  switch (input.byte() % 7) {
    case 0:
      sqlite3_bind_null(statement, index);
      break;
    case 1:  // small numbers: flags, short integers and row ids
      sqlite3_bind_int64(statement, index, static_cast<std::int8_t>(input.byte()));
      break;
    case 2:
      sqlite3_bind_int64(statement, index, input.raw<std::int64_t>());
      break;
    case 3:
      sqlite3_bind_double(statement, index, input.raw<double>());
      break;
    case 4:
      sqlite3_bind_double(statement, index, static_cast<std::int8_t>(input.byte()) / 4.0);
      break;
    case 5: {
      const std::string text = input.text();
      sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
      break;
    }
    default: {
      const std::string bytes = input.text();
      sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      break;
    }
  }
}

// ----- stand-ins ---------------------------------------------------------------------------------

class SilentConsole final : public platform::Console {
 public:
  void printLine(std::string_view) override {}
};

// Secret items in memory: a token a reply hands over is stored without a file write per input.
class MemorySecureStore final : public platform::SecureStore {
 public:
  bool set(const std::string& item, const std::string& secret) override {
    items_[item] = secret;
    return true;
  }
  std::optional<std::string> get(const std::string& item) const override {
    const auto found = items_.find(item);
    if (found == items_.end()) return std::nullopt;
    return found->second;
  }
  bool remove(const std::string& item) override {
    items_.erase(item);
    return true;
  }

 private:
  std::map<std::string, std::string> items_;
};

// Answers every request at once, on the caller's thread, with the body set for the input.
class ScriptedSession final : public platform::HttpSession {
 public:
  void answer(std::string body) { body_ = std::move(body); }
  void dataTask(platform::HttpRequest request, Completion completion) override {
    platform::HttpResponse response;
    if (request.url.empty()) {
      response.error = platform::HttpError::InvalidRequest;
    } else {
      response.status = 200;
      response.data = body_;
    }
    completion(std::move(response));
  }
  void post(platform::Task task) override { task(); }
  bool isCurrent() const override { return true; }

 private:
  std::string body_;
};

// A messaging client that is always connected and keeps the handler of each subscribed topic,
// so an input can be delivered on a topic exactly as the delivery thread would.
class CapturingDataManager final : public platform::IotDataManager {
 public:
  bool connectUsingWebSocket(const platform::WebSocketConnectOptions&, StatusCallback) override {
    return false;
  }
  void disconnect() override {}
  bool publish(std::string_view, const std::string&, platform::MqttQos, AckCallback) override {
    return true;
  }
  bool subscribe(const std::string& topic, platform::MqttQos, MessageHandler handler,
                 AckCallback) override {
    handlers_[topic] = std::move(handler);
    return true;
  }
  bool unsubscribe(const std::string& topic, AckCallback) override {
    handlers_.erase(topic);
    return true;
  }
  bool getShadow(const std::string&) override { return true; }

  void clear() { handlers_.clear(); }
  /// Hands the payload to the handler of the topic; false when none is subscribed.
  bool deliver(const std::string& topic, const std::string& payload) {
    const auto found = handlers_.find(topic);
    if (found == handlers_.end()) return false;
    const auto handler = found->second;  // the handler may unsubscribe its own topic
    handler(topic, payload);
    return true;
  }

 private:
  std::map<std::string, MessageHandler> handlers_;
};

// Implements every optional method, so every record reaches a host.
class HostDelegate final : public TarvolinDelegate {
 public:
  void didUpdateLocation(const TarvolinLocation&) override {}
  bool implementsDidReceiveEvents() const override { return true; }
  bool implementsDidReceiveUserLocation() const override { return true; }
  bool implementsDidReceiveTripStatus() const override { return true; }
  bool implementsOnError() const override { return true; }
};

constexpr char kUser[] = "fuzz-user";
constexpr char kPeer[] = "fuzz-peer";

struct World {
  std::shared_ptr<testing::VirtualLoop> loop;
  std::shared_ptr<ScriptedSession> http = std::make_shared<ScriptedSession>();
  std::shared_ptr<CapturingDataManager> messaging = std::make_shared<CapturingDataManager>();
};

// A sandbox of the process's own when none is set, removed when the process ends normally.
void ensureSandbox() {
  if (std::getenv("TARVOLIN_HOME") != nullptr) return;
  static std::string folder =
      (std::filesystem::temp_directory_path() / "tarvolin-fuzz-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) violated("no temporary folder for the sandbox");
  ::setenv("TARVOLIN_HOME", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

World& sharedWorld() {
  static World* made = [] {
    ensureSandbox();
    auto* w = new World();  // lives until the process ends, as the library's singletons do
    auto& environment = platform::Environment::current();
    w->loop = testing::installVirtualLoop();
    environment.setConsole(std::make_shared<SilentConsole>());
    environment.setHttpSession(w->http);
    environment.setReachability(std::make_shared<testing::FakeReachability>());
    testing::installFakeDevice();
    LocationDelegate::sharedInstance().setDelegate(std::make_shared<HostDelegate>());
    MQTTManager::sharedInstance().iotDataManager.store(w->messaging);
    return w;
  }();
  return *made;
}

// Every input starts from the same settings (a user with every option on) and no secrets.
void freshSettings() {
  testing::installMemoryDefaults();
  platform::Environment::current().setSecureStore(std::make_shared<MemorySecureStore>());
  SharedUtil::setDefaultString(kUser, kUserId);
  SharedUtil::setDefaultString("fuzz-account", kAccountId);
  SharedUtil::setDefaultString("fuzz-project", kProjectId);
  SharedUtil::setDefaultString("fuzz-key", kPublishKey);
  for (const char* key :
       {kLocationListenerSubscribe, kEventListenerSubscribe, kLocationUserSubscribe,
        kLocationTrackingState, kPubSubState, kLocationPublishSave}) {
    SharedUtil::setDefaultBoolean(true, key);
  }
  for (const auto& field : LocationUtils::kMessageFields) {
    SharedUtil::setDefaultBoolean(true, field.flag);
  }
}

// Prepares the world for one input and runs what the input left on the main queue afterwards.
class Run {
 public:
  Run() : world_(sharedWorld()) { freshSettings(); }
  ~Run() { world_.loop->runUntilIdle(); }
  World& world() { return world_; }

 private:
  World& world_;
};

// ----- REST replies ------------------------------------------------------------------------------

// The first byte picks the operation; the rest is the body of every reply it gets (renewals
// after a 401 included).
void restReply(const std::uint8_t* data, std::size_t size) {
  Run run;
  Input input(data, size);
  const std::uint8_t operation = input.byte();
  const std::string body = input.rest();
  run.world().http->answer(body);

  // The readers of the envelopes on the reply as the transport hands it over.
  if (const auto reply = platform::parseJsonObject(body)) {
    (void)ServerResponse::fromDictionary(*reply);
    (void)ActiveTripResponse::fromDictionary(*reply);
    (void)OAuthResponse::fromDictionary(*reply);
    (void)NotificationResponse::fromDictionary(*reply);
  }

  OrvaneClient& client = OrvaneClient::sharedInstance();
  const auto ignore = [](auto&&...) {};
  switch (operation % 12) {
    case 0:
      return client.oAuthTokenGeneration("fuzz-key", ignore);
    case 1:
      return client.createUser("fuzz", ignore);
    case 2:
      return client.getUser(kUser, ignore);
    case 3:
      return client.toggleEvents({{"user_id", kUser}}, ignore);
    case 4:
      return client.getEventsStatus(ignore);
    case 5:
      return client.activeTrip(ignore);
    case 6:
      return client.createTrip(JsonDictionary{{"coordinates", json::array({1.0, 2.0})}}, ignore);
    case 7:
      return client.tripSummary("fuzz-trip", ignore);
    case 8:
      return client.getTrips("fuzz-trip", ignore);
    case 9:
      return client.syncTrip("{}", ignore);
    case 10:
      return client.updateLocation({{{"latitude", 1.0}}}, ignore);
    default:
      return client.locationPublisher(ignore);
  }
}

// ----- incoming broker messages ------------------------------------------------------------------

// Subscribes the topics the link follows, so that their handlers are the library's own.
void subscribeAll() {
  MQTTManager& link = MQTTManager::sharedInstance();
  link.subscribeEventListenerTopic();
  link.subscribeUserLocation({kPeer});
  link.subscribeShadow("get");
  link.subscribeUserShadow("get");
}

// The first byte picks the topic, events or another user's positions; the rest is the payload.
void brokerMessage(const std::uint8_t* data, std::size_t size) {
  Run run;
  auto& messaging = *run.world().messaging;
  messaging.clear();
  subscribeAll();
  Input input(data, size);
  const bool events = input.byte() % 2 == 0;
  const auto topic = events ? AppUtilis::eventSubscribe() : AppUtilis::userlocation(kPeer);
  if (!topic || !messaging.deliver(*topic, input.rest())) {
    violated("the link did not subscribe the topic of the message");
  }
}

// The first byte picks the shadow (account or user) and the answer (get or update); the rest is
// the document.
void shadowDocument(const std::uint8_t* data, std::size_t size) {
  Run run;
  auto& messaging = *run.world().messaging;
  messaging.clear();
  subscribeAll();
  MQTTManager& link = MQTTManager::sharedInstance();
  link.subscribeShadow("update");
  link.subscribeUserShadow("update");
  Input input(data, size);
  const std::uint8_t pick = input.byte();
  const std::string type = pick & 2 ? "update" : "get";
  const auto topic =
      pick & 1 ? AppUtilis::shadowUserSubscribe(type) : AppUtilis::shadowSubscribe(type);
  if (!topic || !messaging.deliver(*topic, input.rest())) {
    violated("the link did not subscribe the shadow's answers");
  }
}

// ----- stored settings values --------------------------------------------------------------------

std::string printed(const platform::Value& value) {
  return value.toJson().dump(-1, ' ', false, json::error_handler_t::replace);
}

// The text of one stored value, as the settings file keeps it. What reads back must be written
// again as the same text, and a plain value must survive the plain form.
void storedValue(const std::uint8_t* data, std::size_t size) {
  const auto text = asText(data, size);
  if (const auto value = platform::Value::fromJsonText(text)) {
    const std::string written = printed(*value);
    const auto again = platform::Value::fromJsonText(written);
    if (!again) violated("a stored value does not read back");
    if (printed(*again) != written) violated("a stored value reads back as another value");
    if (const auto plain = platform::toPlainJson(*value)) {
      if (!platform::fromPlainJson(*plain)) violated("a plain value does not read back");
    }
  }
  if (const auto document = platform::parseJson(text)) {
    if (const auto value = platform::fromPlainJson(*document)) (void)platform::toPlainJson(*value);
  }
}

// ----- the settings file -------------------------------------------------------------------------

std::string printed(const platform::Value::Dictionary& values) {
  return printed(platform::Value(values));
}

// A settings file as another program may have left it: the suite's own tables, identity and
// version, holding rows the input describes (a table byte, a key, a kind and a value each). The
// suite opens it, and whatever it read must be in the file again, with the suite's own writes,
// once the suite is reopened.
void settingsFile(const std::uint8_t* data, std::size_t size) {
  ensureSandbox();
  const auto folder = std::filesystem::path(std::getenv("TARVOLIN_HOME")) / "settings-fuzz";
  std::filesystem::remove_all(folder);  // earlier files and any moved aside
  std::filesystem::create_directories(folder);
  const auto file = folder / "suite.sqlite";
  {
    // What the suite itself makes in a new file, done here so the rows can be any.
    platform::SqliteDefaultsSuite made(file);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) violated("cannot open the settings file");
  sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  static const char* const kKinds[] = {"text",  "integer", "double",     "flag",   "date",
                                       "bytes", "list",    "dictionary", "unknown"};
  Input input(data, size);
  for (int row = 0; row < 24 && !input.empty(); ++row) {
    const bool item = input.byte() % 2 == 1;
    sqlite3_stmt* insert = nullptr;
    const char* sql = item
                          ? "INSERT INTO items (key, kind, value) VALUES (?1, ?2, ?3)"
                          : "INSERT OR REPLACE INTO entries (key, kind, value) VALUES (?1, ?2, ?3)";
    if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK) {
      violated("the settings file has not the suite's tables");
    }
    const std::string key = input.text();
    const char* kind = kKinds[input.byte() % std::size(kKinds)];
    sqlite3_bind_text64(insert, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text(insert, 2, kind, -1, SQLITE_STATIC);
    bindAnyValue(insert, 3, input);
    sqlite3_step(insert);  // a row the tables refuse is simply not there
    sqlite3_finalize(insert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  platform::Value::Dictionary expected;
  {
    platform::SqliteDefaultsSuite suite(file);
    expected = suite.snapshot();
    for (const auto& [key, value] : expected) {
      const auto read = suite.value(key);
      if (!read || printed(*read) != printed(value)) violated("a value reads otherwise by key");
    }
    suite.set("fuzz.written", platform::Value(7));
    suite.append("fuzz.appended", platform::Value("item"));
    expected.insert_or_assign("fuzz.written", platform::Value(7));
    auto list = expected.find("fuzz.appended");
    if (list != expected.end() && list->second.list()) {
      auto items = *list->second.list();
      items.emplace_back("item");
      list->second = platform::Value(std::move(items));
    } else {
      expected.insert_or_assign("fuzz.appended", platform::Value(platform::Value::List{"item"}));
    }
    if (!suite.flush()) violated("the settings file refused the suite's writes");
  }
  platform::SqliteDefaultsSuite reopened(file);
  if (printed(reopened.snapshot()) != printed(expected)) {
    violated("the settings file does not keep what the suite read and wrote");
  }
}

// ----- a damaged file's rows carried -------------------------------------------------------------

constexpr char kSuiteTables[] =
    "CREATE TABLE entries (key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value) WITHOUT ROWID;"
    "CREATE TABLE items (id INTEGER PRIMARY KEY, key TEXT NOT NULL, kind TEXT NOT NULL, value);";

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) violated("cannot write a file of the input");
}

// A small healthy file of the settings' tables in pages of 512 bytes and write-ahead log mode:
// keys on several leaves, some values on overflow pages, list items under an inner page. Made
// once; an input that is a log is this file's.
const std::string& healthyBase() {
  static const std::string bytes = [] {
    ensureSandbox();
    const auto file = std::filesystem::path(std::getenv("TARVOLIN_HOME")) / "carry-base.sqlite";
    for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + end);
    sqlite3* db = nullptr;
    std::string sql =
        std::string("PRAGMA page_size = 512; PRAGMA journal_mode = WAL;") + kSuiteTables + "BEGIN;";
    for (int n = 0; n < 40; ++n) {
      sql += "INSERT INTO entries VALUES ('tarvolin.key" + std::to_string(n) + "', 'text', '" +
             std::string(n % 7 == 0 ? 700 : 40, 'v') + "');";
    }
    for (int n = 0; n < 120; ++n) {
      sql += "INSERT INTO items (key, kind, value) VALUES ('history', 'dictionary', '" +
             std::string(30, 'i') + "');";
    }
    sql += "COMMIT;";
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      violated("cannot make the healthy file");
    }
    sqlite3_close(db);  // the last connection: the log is moved into the file
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// The input is a whole database file (it begins as one does), or else the write-ahead log of a
// small healthy file of the settings' tables. Its rows are carried into a new file, which must
// commit them and hold the rows the carry counts.
void carriedFile(const std::uint8_t* data, std::size_t size) {
  const auto& base = healthyBase();
  const auto folder = std::filesystem::path(std::getenv("TARVOLIN_HOME")) / "carry-fuzz";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "damaged.sqlite";
  const auto input = asText(data, size);
  if (input.starts_with(std::string_view("SQLite format 3\0", 16))) {
    writeBytes(file, input);
  } else {
    writeBytes(file, base);
    writeBytes(file.string() + "-wal", input);
  }
  const auto into = folder / "carried.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open(into.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, kSuiteTables, nullptr, nullptr, nullptr) != SQLITE_OK) {
    violated("cannot make the file to carry into");
  }
  const auto carried = platform::carryRows(db, file, {"entries", "items"});
  if (!carried) violated("a carry into a new file was not committed");
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM entries) + (SELECT count(*) FROM items)", -1,
                     &count, nullptr);
  if (sqlite3_step(count) != SQLITE_ROW ||
      sqlite3_column_int64(count, 0) != static_cast<std::int64_t>(*carried)) {
    violated("a carry counts other rows than the new file holds");
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
}

// ----- the typed message record ------------------------------------------------------------------

// What decodes must encode, and its text decode again to the same record.
void publishMessage(const std::uint8_t* data, std::size_t size) {
  const auto document = platform::parseJson(asText(data, size));
  if (!document) return;
  PublishMessage::DecodeError error;
  const auto message = PublishMessage::decode(*document, &error);
  if (!message) {
    if (error.message.empty()) violated("a refused message names no reason");
    return;
  }
  const std::string text = message->jsonString();
  if (!message->encode()) {
    if (!text.empty()) violated("a message that cannot be encoded has text");
    return;
  }
  const auto reread = platform::parseJson(text);
  const auto again = reread ? PublishMessage::decode(*reread) : std::nullopt;
  if (!again || !(*again == *message)) violated("a message does not read back from its text");
}

// ----- recorded tracks ---------------------------------------------------------------------------

// A track read is either refused with a reason and no points, or points on the globe whose
// recorded times never go backwards.
void checkTrack(const platform::RecordedTrack& track) {
  if (!track.ok()) {
    if (!track.points().empty()) violated("a refused track has points");
    return;
  }
  if (track.points().empty()) violated("an accepted track has no points");
  std::optional<platform::Date> last;
  for (const auto& point : track.points()) {
    if (!LocationCoordinate2DIsValid(point.fix.coordinate())) {
      violated("a track point is off the globe");
    }
    if (!point.timed) continue;
    if (last && point.fix.timestamp() < *last) violated("track times go backwards");
    last = point.fix.timestamp();
  }
}

void gpxTrack(const std::uint8_t* data, std::size_t size) {
  checkTrack(platform::RecordedTrack::fromGpx(asText(data, size)));
}

void csvTrack(const std::uint8_t* data, std::size_t size) {
  checkTrack(platform::RecordedTrack::fromCsv(asText(data, size)));
}

// ----- the store file's rows ---------------------------------------------------------------------

// The store file as another program may have left it: the model's tables and columns, but
// without declared types or checks, so a column can hold a value of any kind. The library opens
// it as its own (same schema version) and keeps the tables it finds.
class ForeignStore {
 public:
  ForeignStore() {
    container_ = std::make_shared<platform::PersistentContainer>(TarvolinModel::kName,
                                                                 TarvolinModel::model());
    const auto file = container_->storeFile();
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) violated("cannot make the store file");
    std::string schema = "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN;";
    for (const auto& entity : TarvolinModel::model()->entities()) {
      std::string columns = "\"pk\" INTEGER PRIMARY KEY AUTOINCREMENT";
      for (const auto& column : columnsOf(entity)) columns += ", \"" + column + "\"";
      schema += "CREATE TABLE \"" + entity.name() + "\" (" + columns + ");";
    }
    schema += "PRAGMA user_version = " + std::to_string(TarvolinModel::kVersion) + "; COMMIT;";
    exec(schema);
    std::optional<platform::StoreError> failure;
    container_->loadPersistentStores([&](std::optional<platform::StoreError> e) { failure = e; });
    if (failure) violated("the library does not open the store file");
    auto queue = std::make_shared<HTTPDataStorageManager>();
    queue->setPersistentContainer(container_);
    HTTPDataStorageManager::setSharedForTesting(queue);
  }

  const std::shared_ptr<platform::PersistentContainer>& container() const { return container_; }

  /// Replaces every row with the rows the input describes: an entity byte, then for each of its
  /// columns a kind byte and the value.
  void write(Input& input) {
    exec("BEGIN");
    const auto& entities = TarvolinModel::model()->entities();
    for (const auto& entity : entities) exec("DELETE FROM \"" + entity.name() + "\"");
    exec("DELETE FROM sqlite_sequence");  // row ids start at 1 again, so small links find rows
    constexpr int kMostRows = 16;
    for (int row = 0; row < kMostRows && !input.empty(); ++row) {
      const auto& entity = entities[input.byte() % entities.size()];
      const auto columns = columnsOf(entity);
      std::string names = "\"pk\"", marks = "NULL";
      for (const auto& column : columns) {
        names += ", \"" + column + "\"";
        marks += ", ?";
      }
      sqlite3_stmt* insert = nullptr;
      const std::string sql =
          "INSERT INTO \"" + entity.name() + "\" (" + names + ") VALUES (" + marks + ")";
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
        violated("cannot prepare a row");
      }
      for (int index = 1; index <= static_cast<int>(columns.size()); ++index) {
        bindAnyValue(insert, index, input);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) violated("cannot write a row");
      sqlite3_finalize(insert);
    }
    exec("COMMIT");
  }

 private:
  static std::vector<std::string> columnsOf(const platform::EntityDescription& entity) {
    std::vector<std::string> columns;
    for (const auto& attribute : entity.attributes()) columns.push_back(attribute.name);
    for (const auto& relationship : entity.relationships()) {
      if (!relationship.toMany) columns.push_back(relationship.name);
    }
    return columns;
  }

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      violated(std::string("the store file refused: ") + sqlite3_errmsg(db_));
    }
  }

  sqlite3* db_ = nullptr;  // kept open for the life of the process
  std::shared_ptr<platform::PersistentContainer> container_;
};

// Rows written into the store file by someone else, read back by every reader of the queues
// and the trip store: the replay's messages, the REST upload, the trips' lookups, records,
// status and synchronisation request.
void storeRows(const std::uint8_t* data, std::size_t size) {
  Run run;
  static ForeignStore* store = new ForeignStore();  // one file for the process
  Input input(data, size);
  store->write(input);
  run.world().http->answer(R"({"code":200,"msg":"Success.","status":true})");

  const auto& coordinator = store->container()->persistentStoreCoordinator();
  auto context = platform::ManagedObjectContext::make(TarvolinModel::model(), coordinator);

  MQTTDataStorageManager queue(context);
  const auto options = LocationUtils::MessageOptions::read();
  for (const auto& row : queue.fetchDeviceData()) {
    const auto message =
        MqttOfflineLocationUtils::offlineLocationParameter(storedValues(*row.object()), options);
    (void)LocationUtils::jsonString(message);
  }

  const auto restRows = HTTPDataStorageManager::shared().fetchDeviceData();
  HttpOfflineLocationUtils::sharedInstance().locationDataToDictionary(restRows, [](bool) {});

  TripStorageManager trips(context);
  std::set<std::string> tripIds;
  for (const auto& record : trips.fetchAllTripData()) {
    (void)trips.getDuration(record);
    if (const auto id = record.tripId()) tripIds.insert(*id);
  }
  for (const auto& trip : trips.getActivetripsWithoutQuery()) {
    if (const auto id = trip.trip_id()) tripIds.insert(*id);
  }
  (void)trips.convertActiveTrip();
  const auto ignore = [](auto&&...) {};
  for (const auto& id : tripIds) {
    SharedUtil::setDefaultString(id, kSubscribeTripStatus);
    trips.sendTripStatusIfOngoing(id);
    trips.getTripListener(id, ignore);
    trips.getTrip(id, ignore);
    trips.getTripSummary(id, ignore);
    trips.syncTrip(id, ignore);
  }
}

}  // namespace

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = {
      {"rest_reply", &restReply},
      {"broker_message", &brokerMessage},
      {"shadow_document", &shadowDocument},
      {"stored_value", &storedValue},
      {"store_rows", &storeRows},
      {"gpx_track", &gpxTrack},
      {"csv_track", &csvTrack},
      {"publish_message", &publishMessage},
      {"settings_file", &settingsFile},
      {"carried_file", &carriedFile},
  };
  return all;
}

const Entry* find(std::string_view name) {
  for (const auto& entry : entries()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace tarvolin::fuzz
