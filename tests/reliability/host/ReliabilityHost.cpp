// A host program for the test of a killed host. It brings the library up as a host does, on the
// sandbox and deployment its environment names (TARVOLIN_HOME, TARVOLIN_IOT_ENDPOINT and the
// like) and the backend named on its command line, and then:
// - "queue": waits for the broker to go away, then tracks a moving device as fast as the
//   library takes its fixes, until it is killed; once the first position was queued, the
//   network goes and comes back over Wi-Fi (the library then looks for offline trips to send,
//   opening the trip store's connection to the store file beside the queue's);
// - "replay": waits until the link has replayed the queue an earlier run left and it is empty,
//   then returns from main (status 0) while the link is still up;
// - "exit": stores a backlog of kBacklog rows, as a run that could not publish leaves them, and
//   signs up: the link replays them at its connect. Once kExitFrom publishes of rows were
//   acknowledged, the host calls exit() right after the acknowledgement that leaves
//   kAwaitingReport rows acknowledged and not yet reported replayed, on the messaging client's
//   thread (status 0), which ends the replay in its middle;
// - "exit-main": the same, but main calls exit() once it sees kExitFrom publishes acknowledged,
//   while the messaging client's thread goes on;
// - "track": starts active tracking with publishing through the public class once the account
//   shadow allows it, then tracks a moving device until it is killed;
// - "resume": only initialises, then tracks a moving device until it is killed;
// - "read": another program on the same sandbox, as a user's SQLite shell: opens the store file
//   and the settings file through SQLite, counts their rows, closes them and returns (status 0).
// It reports on file descriptor 3, one line each: "ready" once the link is up and the account
// shadow switched pub/sub on; "stored <location id>" once the router returned from storing a
// position; "queued <location id>" once the library reported the position Queued; "empty" once
// the queue is empty; "read" once the reader closed both files; "tracking" once a tracking run has
// routed its first positions; "flag true" (or false) with the tracking flag right after
// initialising; "resumed <mode>" with the stored mode's name once the resumed run has routed
// kRoutedPositions positions and that mode's tracker runs; "backlog" once the exiting host stored
// its backlog, "exiting" right before it calls exit(), and, as the last thing it does,
// "exited <handed over> <answered> <during exit>" with the messages of positions its clients
// took, those whose answer reached the library, and those offered to its clients once the
// library's exit had begun. Any other ending prints the reason to stderr and ends with status 1.
//
// Usage: tarvolin_reliability_host queue|replay|exit|exit-main|track|resume|read BASE_URL
#include <sqlite3.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/Enumerations.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/runtime/ProcessExit.hpp"
#include "reliability/HostTracking.hpp"
#include "reliability/StampingRouter.hpp"
#include "support/FakeReachability.hpp"
#include "support/QueueRows.hpp"
#include "support/Receiver.hpp"
#include "support/RecordingDelegate.hpp"
#include "support/WrappedMessaging.hpp"
#include "tarvolin/DeliveryMonitor.hpp"
#include "tarvolin/Tarvolin.hpp"
#include "tracking/ModeTrackers.hpp"

namespace tarvolin::testing {
namespace {

constexpr int kReports = 3;
constexpr int kRoutedPositions = 10;
constexpr int kBacklog = 3000;
constexpr std::size_t kExitFrom = 1000;
// Beyond what a wait of the replay's deletes would leave at any moment, and fewer than a window.
constexpr std::size_t kAwaitingReport = 40;

[[noreturn]] void fail(const std::string& reason) {
  std::fprintf(stderr, "reliability host: %s\n", reason.c_str());
  std::_Exit(1);
}

// A whole line at once; a parent that has gone ends the host.
void report(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(kReports, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(1);
    written += static_cast<std::size_t>(n);
  }
}

// Polls: the library's progress shows only in its state.
void waitFor(const std::function<bool()>& done, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) fail("no " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

MQTTManager& link() {
  return MQTTManager::sharedInstance();
}

void initialize(const std::string& baseUrl) {
  Tarvolin::initialize("pk_live", baseUrl, "eu-west-1:identity", "iot.example", "cloud-passphrase",
                       7);
}

// Initialises, creates the user once the SDK token is there, and waits until the link is up with
// the account shadow's switch that `allowed` reads on.
void signUp(const std::string& baseUrl, const std::string& description, bool (*allowed)(),
            const std::string& what) {
  initialize(baseUrl);
  waitFor([] { return !TokenManager::getSDKToken().empty(); }, "SDK token");
  Tarvolin::createUser(description, {});
  waitFor([allowed] { return link().connected && allowed(); }, "connection with " + what);
}

// Positions the library reported Queued.
std::atomic<int> queued{0};

// The exiting host's count of its clients' messages of positions. Never destroyed: read at the
// end of the exit.
struct Publishes {
  std::atomic<std::size_t> handedOver{0};
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> replayed{0};
  std::atomic<std::size_t> duringExit{0};
  std::atomic<bool> exitOnAnswer{true};  // else main exits
  std::atomic<bool> exiting{false};
};
Publishes& publishes() {
  static auto& kept = *new Publishes();
  return kept;
}

// Counts its messages of positions and, in mode "exit", exits once the replay is well under way.
class ExitingClient final : public ForwardingClient {
 public:
  using ForwardingClient::ForwardingClient;

  bool publish(std::string_view text, const std::string& topic, platform::MqttQos qos,
               AckCallback ack) override {
    if (topic != kOwnPositions) return ForwardingClient::publish(text, topic, qos, std::move(ack));
    const bool duringExit = platform::exitBegun();
    const bool taken =
        ForwardingClient::publish(text, topic, qos, [ack = std::move(ack)](bool acknowledged) {
          if (ack) ack(acknowledged);  // the library has it first
          auto& counts = publishes();
          const std::size_t answered = ++counts.answered;
          if (counts.exitOnAnswer && acknowledged && answered >= kExitFrom &&
              answered - counts.replayed >= kAwaitingReport && !counts.exiting.exchange(true)) {
            report("exiting");
            std::exit(0);
          }
        });
    if (taken) ++publishes().handedOver;
    if (taken && duringExit) ++publishes().duringExit;
    return taken;
  }
};

class ExitingMessaging final : public WrappedMessaging {
 protected:
  std::shared_ptr<platform::IotDataManager> wrap(
      std::shared_ptr<platform::IotDataManager> client) override {
    return std::make_shared<ExitingClient>(std::move(client));
  }
};

// Feeds the moving device's fixes until the host ends, each stamped after the one before;
// `between` runs before each.
[[noreturn]] void feedForever(platform::SimulatedLocationService& service,
                              const std::function<void()>& between = {}) {
  auto& environment = platform::Environment::current();
  auto main = environment.mainQueue();
  MovingDevice device;
  platform::Date last{};
  for (;;) {
    if (between) between();
    last = std::max(environment.clock()->now(), last + std::chrono::milliseconds(1));
    service.feed(*device.next(last));
    main->sync([] {});  // the fix's callbacks, posted before this, have run
  }
}

[[noreturn]] void queuePositions(const std::string& baseUrl,
                                 platform::SimulatedLocationService& service,
                                 FakeReachability& network) {
  signUp(baseUrl, "killed host", &TokenManager::getPubSubState, "pub/sub on");
  report("ready");
  waitFor([] { return !link().connected; }, "broker loss");
  startActiveTracking();
  bool flapped = false;
  feedForever(service, [&] {
    if (flapped || queued.load() == 0) return;
    flapped = true;
    network.setConnection(platform::ConnectionKind::Unavailable);
    network.setConnection(platform::ConnectionKind::Wifi);
  });
}

[[noreturn]] void trackPositions(const std::string& baseUrl,
                                 platform::SimulatedLocationService& service) {
  signUp(baseUrl, "tracking host", &TokenManager::getLocationTrackingState, "tracking allowed");
  Tarvolin::publishSave(std::nullopt);
  Tarvolin::startTracking(TarvolinTrackingMode::active);
  if (!Tarvolin::isLocationTracking()) fail("tracking did not start");
  feedForever(service);
}

[[noreturn]] void resumeTracking(const std::string& baseUrl,
                                 platform::SimulatedLocationService& service) {
  initialize(baseUrl);
  report(std::string("flag ") + (Tarvolin::isLocationTracking() ? "true" : "false"));
  feedForever(service);
}

void replayQueue(const std::string& baseUrl) {
  initialize(baseUrl);
  waitFor([] { return link().connected.load(); }, "connection");
  waitFor(
      [] {
        return !MqttOfflineLocationUtils::sharedInstance().isReplaying() &&
               MQTTDataStorageManager::shared().fetchDeviceData().empty();
      },
      "empty queue");
  report("empty");
}

[[noreturn]] void exitMidReplay(const std::string& baseUrl) {
  // As the run that queued them left the account's switch: the replay at the connect does not
  // wait for the account shadow.
  TokenManager::setPubSubState(true);
  if (!storeBacklog(MQTTDataStorageManager::shared(), kBacklog)) fail("backlog not stored");
  report("backlog");
  signUp(baseUrl, "exiting host", &TokenManager::getPubSubState, "pub/sub on");
  if (!publishes().exitOnAnswer) {
    waitFor([] { return publishes().answered.load() >= kExitFrom; }, "replay under way");
    report("exiting");
    std::exit(0);
  }
  waitFor(
      [] {
        return !MqttOfflineLocationUtils::sharedInstance().isReplaying() &&
               MQTTDataStorageManager::shared().readPage(0, 1).empty();
      },
      "exit before the replay ended");
  fail("the replay ended before the exit");
}

// Opens the file, counts the table's rows and closes it, as `sqlite3 FILE 'select count(*) ...'`.
void readAsAShell(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail("cannot open " + file.string());
  sqlite3_busy_timeout(db, 10'000);
  const std::string sql = "SELECT count(*) FROM " + table;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("cannot read " + file.string() + ": " + sqlite3_errmsg(db));
  }
  if (sqlite3_close(db) != SQLITE_OK) fail("cannot close " + file.string());
}

void readFiles() {
  const auto& sandbox = *platform::Environment::current().sandbox();
  readAsAShell(sandbox.documents() / CoreDataStack::kStoreFileName, "MqttLocationData");
  readAsAShell(sandbox.preferences() / (std::string(kUserDefaultsuiteName) + ".sqlite"), "entries");
  report("read");
}

}  // namespace
}  // namespace tarvolin::testing

int main(int argc, char** argv) {
  using namespace tarvolin;
  using namespace tarvolin::testing;
  // Never outlives the test that runs it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3) fail("usage: tarvolin_reliability_host queue|replay|exit|exit-main|... BASE_URL");
  const std::string mode = argv[1];
  const std::string baseUrl = argv[2];
  if (mode == "read") {
    readFiles();
    return 0;
  }
  const bool exiting = mode == "exit" || mode == "exit-main";
  if (exiting) {
    publishes().exitOnAnswer = mode == "exit";
    // Registered before the library's own exit handler, so it runs after it: the counts are
    // final then.
    std::atexit([] {
      report("exited " + std::to_string(publishes().handedOver.load()) + " " +
             std::to_string(publishes().answered.load()) + " " +
             std::to_string(publishes().duringExit.load()));
    });
    platform::Environment::current().setIotMessaging(std::make_shared<ExitingMessaging>());
  }

  // The test network counts as up whatever the machine's routes say, and the device has
  // granted location access.
  const auto network = installFakeReachability();
  auto service = std::make_shared<platform::SimulatedLocationService>();
  service->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
  platform::Environment::current().setLocationService(service);
  // The router's thread (the main queue) counts what it took.
  int routed = 0;
  LocationDataManager::setSharedForTesting(
      std::make_shared<StampingRouter>([&routed, mode](const std::string& id) {
        report("stored " + id);
        ++routed;
        if (routed != kRoutedPositions) return;
        if (mode == "track") report("tracking");
        if (mode != "resume") return;
        const TarvolinTrackingMode saved = SaveUtilis::getTrackingOptions();
        if (!isTrackerRunning(saved)) fail("positions came while the stored mode's tracker is off");
        report("resumed " + trackingOptionText(saved));
      }));
  Tarvolin::setDelegate(std::make_shared<RecordingDelegate>());
  DeliveryMonitor::setListener([](DeliveryStep step, const std::string& id) {
    if (step == DeliveryStep::Replayed) ++publishes().replayed;
    if (step != DeliveryStep::Queued) return;
    report("queued " + id);
    queued.fetch_add(1);
  });

  if (mode == "queue") queuePositions(baseUrl, *service, *network);
  if (mode == "track") trackPositions(baseUrl, *service);
  if (mode == "resume") resumeTracking(baseUrl, *service);
  if (exiting) exitMidReplay(baseUrl);
  if (mode != "replay") fail("unknown mode " + mode);
  replayQueue(baseUrl);
  return 0;
}
