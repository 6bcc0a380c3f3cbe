// A host program for the test of a killed host. It brings the library up as a host does, on the
// sandbox and deployment its environment names (TARVOLIN_HOME, TARVOLIN_IOT_ENDPOINT and the
// like) and the backend named on its command line, and then:
// - "queue": waits for the broker to go away, then tracks a moving device as fast as the
//   library takes its fixes, until it is killed;
// - "replay": waits until the link has replayed the queue an earlier run left and it is empty,
//   then returns from main (status 0) while the link is still up.
// It reports on file descriptor 3, one line each: "ready" once the link is up and the account
// shadow switched pub/sub on; "stored <location id>" once the router returned from storing a
// position; "empty" once the queue is empty. Any other ending prints the reason to stderr and
// ends with status 1.
//
// Usage: tarvolin_reliability_host queue|replay BASE_URL
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "reliability/HostTracking.hpp"
#include "reliability/StampingRouter.hpp"
#include "support/FakeReachability.hpp"
#include "support/RecordingDelegate.hpp"
#include "tarvolin/Tarvolin.hpp"

namespace tarvolin::testing {
namespace {

constexpr int kReports = 3;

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

[[noreturn]] void queuePositions(const std::string& baseUrl,
                                 platform::SimulatedLocationService& service) {
  initialize(baseUrl);
  waitFor([] { return !TokenManager::getSDKToken().empty(); }, "SDK token");
  Tarvolin::createUser("killed host", {});
  waitFor([] { return link().connected && TokenManager::getPubSubState(); },
          "connection with pub/sub on");
  report("ready");
  waitFor([] { return !link().connected; }, "broker loss");

  startActiveTracking();
  auto main = platform::Environment::current().mainQueue();
  MovingDevice device;
  for (;;) {
    service.feed(*device.next(platform::Environment::current().clock()->now()));
    main->sync([] {});  // the fix's callbacks, posted before this, have run
  }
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

}  // namespace
}  // namespace tarvolin::testing

int main(int argc, char** argv) {
  using namespace tarvolin;
  using namespace tarvolin::testing;
  // Never outlives the test that runs it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3) fail("usage: tarvolin_reliability_host queue|replay BASE_URL");
  const std::string mode = argv[1];
  const std::string baseUrl = argv[2];

  // The test network counts as up whatever the machine's routes say, and the device has
  // granted location access.
  installFakeReachability();
  auto service = std::make_shared<platform::SimulatedLocationService>();
  service->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
  platform::Environment::current().setLocationService(service);
  LocationDataManager::setSharedForTesting(
      std::make_shared<StampingRouter>([](const std::string& id) { report("stored " + id); }));
  Tarvolin::setDelegate(std::make_shared<RecordingDelegate>());

  if (mode == "queue") queuePositions(baseUrl, *service);
  if (mode != "replay") fail("unknown mode " + mode);
  replayQueue(baseUrl);
  return 0;
}
