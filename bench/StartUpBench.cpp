// Wall time from a host's start to its first position acknowledged, against the development
// backend run in this process on 127.0.0.1 (REST endpoints, mosquitto behind the authorizer gate,
// device shadows). Through `Tarvolin`: initialize (the publishable key exchanged for a token),
// createUser (the link connects once the user exists, and learns the account's settings from
// its shadow), publishSave and startTracking, a fix, its publish acknowledged. The baseline does
// the same required work raw: makes its settings file (SQLite, WAL) and writes the publishable
// key, user and account into it, the token request and the user request with libcurl on one
// handle, the token and a new vendor id each written to a file of its own (synced, then renamed
// into place), one MQTT connect over WebSocket through the gate with Paho, the account shadow's
// subscribe, get and answer, one QoS 1 publish of the same message. Both sides open one HTTP
// connection per request against this backend, which closes each after its reply.
//
// A start-up happens once per process (Paho's threads, the settings and store files are made
// then), so each run is a new process of this program on a sandbox of its own, which measures
// from just before its first call to the acknowledgement and reports the time on descriptor 3
// (the library's console lines go to its output, which is dropped).
//
// The growth rows: the library's start-up on a sandbox that already holds 10,000 or 100,000
// queued positions, or a diagnostic history of 100,000 entries, against the empty one. Each run
// starts from a copy of a sandbox filled once beforehand, by a process of its own; the queued
// rows are replayed as the link connects, while the first position goes out. Each library run
// also reports how long the host's initialize call took and how long the first position took
// from the tracker's start to its hand-over to the messaging client and to its acknowledgement
// (counters, in ms); the rows compare the step the filled sandbox may slow (the first position
// for a queue, the initialize call for a history), whose whole start-ups also vary with the
// network steps before them.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/DevServer.hpp"
#include "foundation/DeviceInfo.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/MQTTManager.hpp"
#include "platform/Environment.hpp"
#include "platform/device/Device.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/network/Sha512.hpp"
#include "platform/storage/Files.hpp"
#include "platform/storage/JsonText.hpp"
#include "support/BenchRun.hpp"
#include "support/DirectMessage.hpp"
#include "support/LibraryLink.hpp"
#include "support/QueueRows.hpp"
#include "support/RawPublisher.hpp"
#include "tarvolin/Tarvolin.hpp"

namespace tarvolin::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Deployment = std::map<std::string, std::string>;

const std::string kMeasure = "P5 initialise, token, connect, first publish";
constexpr char kRunOption[] = "--start-up-run";
constexpr char kSeedOption[] = "--start-up-seed";
// The live position's longitude: no queued row holds it, so its publish is told apart.
constexpr double kLiveLongitude = 11.5756;
constexpr char kLiveMarker[] = "11.5756";
constexpr char kHistoryKey[] = "savelocationServerLogs";
constexpr char kDescription[] = "start-up benchmark";
constexpr int kReport = 3;

// Polls briefly: the library's progress shows only in its state.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + peers::kPeerWaitLimit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

LocationPtr fixNow() {
  return std::make_shared<const Location>(LocationCoordinate2D{48.1372, kLiveLongitude}, 34.0, 10.0,
                                          5.0, 90.0, 1.2, std::chrono::system_clock::now());
}

/// What a sandbox holds when a start-up begins.
struct Stored {
  std::int64_t queuedRows = 0;
  std::int64_t logEntries = 0;
};

/// A run's times in seconds: the whole start-up, the host's initialize call, and the first
/// position from the tracker's start to its hand-over to the messaging client and to its
/// acknowledgement.
struct Times {
  double total = 0;
  double initialize = 0;
  double firstPositionSent = 0;
  double firstPosition = 0;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One start-up, in a process of its own.

std::optional<Times> libraryStartUp(const Deployment& deployment) {
  auto& env = platform::Environment::current();
  auto service = std::make_shared<platform::SimulatedLocationService>();
  service->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
  env.setLocationService(service);
  useDefaultRoute();
  env.setDeployment(std::make_shared<platform::Deployment>(deployment));
  InFlight positions;  // the live position's only: queued ones may go out meanwhile
  env.setIotMessaging(std::make_shared<CountingMessaging>(
      std::make_shared<platform::PahoIotMessaging>(), positions, "locations/", kLiveMarker));
  // The fields the baseline's message holds.
  TarvolinPublish publishing;
  publishing.battery_saver = true;
  publishing.device_model = true;
  publishing.device_manufacturer = true;
  publishing.os_version = true;

  Times times;
  const auto start = Clock::now();
  Tarvolin::initialize(deployment.at("publishKey"), std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, 0);
  times.initialize = secondsSince(start);
  if (!waitFor([] { return !TokenManager::getSDKToken().empty(); })) return std::nullopt;
  Tarvolin::createUser(kDescription, {});
  auto& link = MQTTManager::sharedInstance();
  // Tracking starts once the account's settings have come (the host would be refused before).
  if (!waitFor([&] {
        return link.connected && TokenManager::getPubSubState() &&
               TokenManager::getLocationTrackingState();
      })) {
    return std::nullopt;
  }
  Tarvolin::publishSave(publishing);
  service->setCachedLocation(fixNow());  // delivered when the tracker starts
  const auto tracking = Clock::now();
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  if (!waitFor([&] { return positions.inFlight() + positions.acknowledged() > 0; })) {
    return std::nullopt;
  }
  times.firstPositionSent = secondsSince(tracking);
  if (!waitFor([&] { return positions.acknowledged() > 0; })) return std::nullopt;
  times.firstPosition = secondsSince(tracking);
  times.total = secondsSince(start);
  return times;
}

size_t collect(char* data, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append(data, size * count);
  return size * count;
}

// One POST on the handle; the reply's "data" member, absent when the request failed.
std::optional<nlohmann::json> post(CURL* curl, const std::string& url, const std::string& body,
                                   const std::string& token) {
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!token.empty()) {
    headers = curl_slist_append(headers, ("Authorization: token " + token).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status / 100 != 2) return std::nullopt;
  auto object = platform::parseJsonObject(reply);
  if (!object) return std::nullopt;
  const auto data = object->find("data");
  if (data == object->end() || !data->is_object()) return std::nullopt;
  return *data;
}

std::string textOf(const std::optional<nlohmann::json>& object, const std::string& name) {
  if (!object) return {};
  const auto found = object->find(name);
  return found != object->end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The raw side's settings: one SQLite table of keys and values in WAL mode with synchronous
// NORMAL, each write a transaction of its own, as the library keeps its settings.
class RawSettings {
 public:
  explicit RawSettings(const std::filesystem::path& file) {
    ok_ = platform::makeFolders(file.parent_path()) &&
          sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr) == SQLITE_OK &&
          sqlite3_exec(db_,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                       "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, value)",
                       nullptr, nullptr, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)", -1,
                             &put_, nullptr) == SQLITE_OK;
  }
  ~RawSettings() {
    sqlite3_finalize(put_);
    sqlite3_close(db_);
  }
  RawSettings(const RawSettings&) = delete;
  RawSettings& operator=(const RawSettings&) = delete;

  bool put(const std::string& key, const std::string& value) {
    if (!ok_) return false;
    sqlite3_bind_text(put_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(put_, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(put_) == SQLITE_DONE;
    sqlite3_reset(put_);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  bool ok_ = false;
};

// Replaces the file the plain durable way: the new content is written beside it and synced,
// renamed over it, and the folder synced; a reader sees the old or the new whole content.
bool writeDurably(const std::filesystem::path& file, const std::string& text) {
  if (!platform::makeFolders(file.parent_path())) return false;
  const std::string temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) return false;
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool synced = ::fsync(folder) == 0;
  ::close(folder);
  return synced;
}

// Settings that keep nothing, so that what the raw side reads before its clock leaves no file.
class NoSettings final : public platform::DefaultsStore {
 public:
  std::shared_ptr<platform::DefaultsSuite> suite(const std::string&) override { return nullptr; }
};

std::optional<Times> rawStartUp(const Deployment& deployment) {
  // What the round trips carry, made before the clock starts, from the device alone: the raw
  // side's own files are made inside the clock, as the library makes its own.
  auto& env = platform::Environment::current();
  env.setDefaults(std::make_shared<NoSettings>());
  const std::filesystem::path library = env.sandbox()->library();
  const std::string rest = deployment.at("productionBaseUrl");
  const std::string tokenBody = nlohmann::json{{"publish_key", deployment.at("publishKey")}}.dump();
  auto& device = DeviceInfo::sharedInstance();
  nlohmann::json userBody = {{"brand", device.deviceBrand()},
                             {"model", device.deviceModel()},
                             {"os_version", device.osVersion()},
                             {"sdk_version", device.sdkVersion()},
                             {"description", kDescription}};
  std::string wsUri = deployment.at("iotEndpoint");  // "http://127.0.0.1:<port>/"
  wsUri = "ws" + wsUri.substr(4) + "mqtt";
  MessageValues values = MessageValues::read();
  RawPublisher::Credentials credentials;
  credentials.headers = {{"x-amz-customauthorizer-name", deployment.at("authorizerName")},
                         {deployment.at("tokenKeyName"), deployment.at("tokenValue")},
                         {"x-amz-customauthorizer-signature", deployment.at("tokenSignature")}};
  const auto start = Clock::now();
  // The settings file, the token's and the vendor id's: made and written as the library must.
  RawSettings settings(library / "Preferences" / "settings.sqlite");
  if (!settings.put("publish_key", deployment.at("publishKey"))) return std::nullopt;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  const std::string token =
      textOf(post(curl, rest + "/v3/user/token/", tokenBody, {}), "sdk_token");
  if (token.empty() || !writeDurably(library / "Keychain" / "token", token)) {
    curl_easy_cleanup(curl);
    return std::nullopt;
  }
  const std::string vendorId = platform::makeUuid();
  if (!writeDurably(library / "VendorIdentifier", vendorId)) {
    curl_easy_cleanup(curl);
    return std::nullopt;
  }
  userBody["device_uuid"] = vendorId;
  const auto created = post(curl, rest + "/v3/user/", userBody.dump(), token);
  curl_easy_cleanup(curl);
  const std::string user = textOf(created, "user_id");
  const std::string account = textOf(created, "account_id");
  if (user.empty() || account.empty() || !settings.put("user_id", user) ||
      !settings.put("account_id", account)) {
    return std::nullopt;
  }
  // The broker takes a time stamp near its own clock only, so it is read at the connect.
  const std::string timeStamp = AppUtilis::getCurrentTimeStamp();
  credentials.username = "sdk_" + timeStamp;
  credentials.password = platform::sha512Hex(user + timeStamp + deployment.at("passwordSalt"));
  RawPublisher publisher(wsUri, user + "_raw");
  if (!publisher.connect(credentials)) return std::nullopt;
  // The account's shadow, which must have answered before the first position goes out.
  const std::string shadow = "$aws/things/account_" + account + "/shadow/get";
  if (!publisher.subscribe(shadow + "/accepted") || !publisher.publish(shadow, "") ||
      !publisher.nextMessage()) {
    return std::nullopt;
  }
  values.userId = user;
  values.appId = textOf(created, "app_id");
  const std::string message =
      directMessage(values, *fixNow(), directLocationId(1), directRecordedAt(), "S", 0);
  if (!publisher.publish("locations/" + user, message) || !publisher.window().waitBelow(1) ||
      publisher.window().acknowledged() != 2) {
    return std::nullopt;
  }
  Times times;
  times.total = secondsSince(start);
  return times;
}

// Fills the sandbox as a host that ran before leaves it, in a process of its own: status 0 once
// done. The history is kept as the logger keeps it, as rows of their own.
[[noreturn]] void seedOnce(const Stored& stored, const std::string& folder) {
  ::setenv("TARVOLIN_HOME", folder.c_str(), 1);
  bool seeded = stored.queuedRows == 0 || seedQueue(0, stored.queuedRows);
  if (seeded && stored.logEntries > 0) {
    auto suite = SharedUtil::userDefaultValue();
    platform::Value::List history;
    for (std::int64_t i = 0; i + 1 < stored.logEntries; ++i) {
      history.emplace_back(platform::Value::Dictionary{
          {"timeStamp", platform::Value("2026-01-01 05:30:00")},
          {"response",
           platform::Value("Location Update <+52.52000000,+13.40500000> #" + std::to_string(i))}});
    }
    seeded = suite && suite->set(kHistoryKey, platform::Value(std::move(history))) &&
             suite->append(kHistoryKey, platform::Value("the last entry")) && suite->flush();
    // The filling's own log is moved into the file, as for the queue (erasing a key empties the
    // log): a host that logged the entries one by one leaves at most the log of one automatic
    // checkpoint behind.
    seeded = seeded && suite->set("filled", platform::Value(true)) && suite->erase("filled");
  }
  std::exit(seeded ? 0 : 1);
}

// The child's side: "<total> <initialize> <first position sent> <first position>\n" in seconds
// on descriptor 3, status 0; any failure, status 1. A run on a filled sandbox starts from a copy
// of it.
[[noreturn]] void runOnce(const std::string& side, const std::string& deploymentFile,
                          const std::string& filled) {
  peers::ScratchFolder sandbox("tarvolin-bench-start-up");
  ::setenv("TARVOLIN_HOME", sandbox.path().c_str(), 1);
  if (!filled.empty()) {
    std::error_code error;
    std::filesystem::copy(filled, sandbox.path(), std::filesystem::copy_options::recursive, error);
    if (error) std::_Exit(1);
  }
  std::ifstream file(deploymentFile);
  std::stringstream text;
  text << file.rdbuf();
  Deployment deployment;
  if (const auto object = platform::parseJsonObject(text.str())) {
    for (const auto& [key, value] : object->items()) {
      if (value.is_string()) deployment[key] = value.get<std::string>();
    }
  }
  std::optional<Times> times;
  try {
    times = side == "library" ? libraryStartUp(deployment) : rawStartUp(deployment);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "start-up run: %s\n", error.what());
  }
  if (times) {
    const std::string line = std::to_string(times->total) + " " +
                             std::to_string(times->initialize) + " " +
                             std::to_string(times->firstPositionSent) + " " +
                             std::to_string(times->firstPosition) + "\n";
    if (::write(kReport, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      times.reset();
    }
  }
  // Ends at once: what the run left open goes with the process, as with a host that is closed.
  std::_Exit(times ? 0 : 1);
}

// The parent's side.

struct Peers {
  peers::ScratchFolder folder{"tarvolin-bench-devserver"};
  std::unique_ptr<devserver::DevServer> server;
  std::filesystem::path deploymentFile;
  bool ready = false;
  std::map<std::pair<std::int64_t, std::int64_t>, std::filesystem::path> filled;
};

Peers& peers() {
  static Peers* peers = [] {
    auto* made = new Peers();  // ended explicitly before exit
    devserver::DevServerConfig config;
    config.stateDir = made->folder.path() / "state";
    config.quiet = true;
    made->deploymentFile = made->folder.path() / "deployment.json";
    config.deploymentFile = made->deploymentFile;
    made->server = std::make_unique<devserver::DevServer>(config, nullptr);
    std::string error;
    made->ready = made->server->start(error);
    return made;
  }();
  return *peers;
}

// Runs this program again with the arguments; what it wrote on descriptor 3, absent unless it
// ended with status 0.
std::optional<std::string> runChild(std::vector<std::string> arguments) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], kReport);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string reply;
  char buffer[64];
  ssize_t n = 0;
  while (spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0) {
    if (n > 0) reply.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return reply;
}

// The sandbox holding what `stored` says, filled once; empty for the empty sandbox, absent when
// it could not be filled.
std::optional<std::filesystem::path> filledSandbox(const Stored& stored) {
  if (stored.queuedRows == 0 && stored.logEntries == 0) return std::filesystem::path();
  auto& p = peers();
  const auto key = std::pair(stored.queuedRows, stored.logEntries);
  if (const auto found = p.filled.find(key); found != p.filled.end()) return found->second;
  const auto folder = p.folder.path() / ("filled-" + std::to_string(stored.queuedRows) + "-" +
                                         std::to_string(stored.logEntries));
  if (!runChild({kSeedOption, std::to_string(stored.queuedRows), std::to_string(stored.logEntries),
                 folder.string()})) {
    return std::nullopt;
  }
  p.filled.emplace(key, folder);
  return folder;
}

// Runs one start-up in a new process of this program.
std::optional<Times> startUpInChild(const std::string& side, const std::filesystem::path& filled) {
  const auto reply = runChild({kRunOption, side, peers().deploymentFile.string(), filled.string()});
  if (!reply) return std::nullopt;
  std::istringstream in(*reply);
  Times times;
  if (!(in >> times.total >> times.initialize >> times.firstPositionSent >> times.firstPosition)) {
    return std::nullopt;
  }
  return times;
}

// The growth rows: the step that what a filled sandbox holds may slow, against the empty
// sandbox; the whole start-up of each is in its run's time.
struct Growth {
  Stored stored;
  const char* measure;
  const char* field;
};
const Growth kGrowth[] = {
    {{10'000, 0}, "P5 first position ms, 10,000 queued rows vs none", "first_position_ms"},
    {{100'000, 0}, "P5 first position ms, 100,000 queued rows vs none", "first_position_ms"},
    {{0, 100'000}, "P5 host's initialize call ms, 100,000 log entries vs none", "initialize_ms"},
};

void StartUp(benchmark::State& state, const std::string& side, const Stored& stored) {
  std::string label;
  if (side != "library") {
    label = tableEntry("baseline", kMeasure, "real_time");
  } else if (stored.queuedRows == 0 && stored.logEntries == 0) {
    label = tableEntry("library", kMeasure, "real_time", "<= 1.5");
    for (const auto& growth : kGrowth) {
      label += ";" + tableEntry("baseline", growth.measure, growth.field);
    }
  } else {
    for (const auto& growth : kGrowth) {
      if (growth.stored.queuedRows == stored.queuedRows &&
          growth.stored.logEntries == stored.logEntries) {
        label = tableEntry("library", growth.measure, growth.field, "<= +20");
      }
    }
  }
  state.SetLabel(label);
  if (!peers().ready) {
    state.SkipWithError("the development backend did not start");
    return;
  }
  const auto filled = filledSandbox(stored);
  if (!filled) {
    state.SkipWithError("the sandbox could not be filled");
    return;
  }
  Times sum;
  for (auto _ : state) {
    const auto times = startUpInChild(side, *filled);
    if (!times) {
      state.SkipWithError("a start-up did not reach its first acknowledged publish");
      return;
    }
    state.SetIterationTime(times->total);
    sum.initialize += times->initialize;
    sum.firstPositionSent += times->firstPositionSent;
    sum.firstPosition += times->firstPosition;
  }
  if (side == "library") {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["initialize_ms"] = 1'000.0 * sum.initialize / runs;
    state.counters["first_position_sent_ms"] = 1'000.0 * sum.firstPositionSent / runs;
    state.counters["first_position_ms"] = 1'000.0 * sum.firstPosition / runs;
  }
}

void LibraryStartUp(benchmark::State& state) {
  StartUp(state, "library", {state.range(0), state.range(1)});
}
BENCHMARK(LibraryStartUp)
    ->ArgNames({"queued", "log"})
    ->Args({0, 0})
    ->Args({10'000, 0})
    ->Args({100'000, 0})
    ->Args({0, 100'000})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void RawStartUp(benchmark::State& state) {
  StartUp(state, "raw", {});
}
BENCHMARK(RawStartUp)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == tarvolin::bench::kRunOption) {
    tarvolin::bench::runOnce(argv[2], argv[3], argv[4]);
  }
  if (argc == 5 && std::string(argv[1]) == tarvolin::bench::kSeedOption) {
    tarvolin::bench::seedOnce({std::stoll(argv[2]), std::stoll(argv[3])}, argv[4]);
  }
  return tarvolin::bench::runInSandbox(argc, argv, [] {
    if (auto& server = tarvolin::bench::peers().server) server->stop();
  });
}
