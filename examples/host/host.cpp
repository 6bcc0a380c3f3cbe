// A host of the Tarvolin library, small enough to copy: it initialises the library with the
// development backend's deployment file, creates a user, starts tracking, follows its own
// positions, prints each one the library hands it, and ends.
//
// Linux has no positioning hardware, so this host plays the device: it switches the library to
// a simulated device and replays a recorded track on it (a GPX or CSV file).
//
//   tarvolin-devserver --deployment "$TARVOLIN_HOME/deployment.json" &
//   tarvolin-host-example path/to/track.gpx
#include <tarvolin/Simulation.hpp>
#include <tarvolin/Tarvolin.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using namespace tarvolin;

constexpr int kPositions = 5;  // printed before the host ends
constexpr auto kPatience = std::chrono::seconds(60);

// The host's delegate: the library calls it on its own threads.
class Host final : public TarvolinDelegate {
 public:
  void didUpdateLocation(const TarvolinLocation& location) override {
    std::printf("didUpdateLocation %s %s\n", location.activity().c_str(),
                location.location()->description().c_str());
    std::fflush(stdout);
    std::lock_guard lock(mutex_);
    ++positions_;
    changed_.notify_all();
  }
  bool implementsOnError() const override { return true; }
  void onError(const TarvolinError& error) override {
    std::fprintf(stderr, "onError %s %s\n", error.code().c_str(), error.message().c_str());
  }

  /// True once that many positions arrived, false when they did not within kPatience.
  bool waitForPositions(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return positions_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int positions_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TRACK_FILE\n", argv[0]);
    return 2;
  }
  // Before any other call: location access granted, and a network that is up.
  Simulation::useSimulatedDevice();
  auto host = std::make_shared<Host>();
  Tarvolin::setDelegate(host);

  // The base URL and the messaging settings come from deployment.json in the sandbox
  // (TARVOLIN_HOME); "pk_dev_local" is the development backend's publishable key.
  Tarvolin::initialize("pk_dev_local", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);

  // The handler runs on the library's HTTP thread.
  auto created = std::make_shared<std::promise<std::optional<TarvolinUser>>>();
  Tarvolin::createUser("my first host", [created](std::optional<TarvolinUser> user,
                                                  std::optional<TarvolinError> error) {
    if (error)
      std::fprintf(stderr, "createUser: %s %s\n", error->code().c_str(), error->message().c_str());
    created->set_value(std::move(user));
  });
  auto answer = created->get_future();
  if (answer.wait_for(kPatience) != std::future_status::ready) return 1;
  const std::optional<TarvolinUser> user = answer.get();
  if (!user) return 1;
  std::printf("user %s\n", user->userId().c_str());

  // Each position is published to the backend, and kept on the device while offline.
  Tarvolin::publishSave(TarvolinPublish{});
  Tarvolin::startTracking(TarvolinTrackingMode::active, nullptr);
  // Following its own positions is what makes the library call didUpdateLocation.
  Tarvolin::subscribe(TarvolinSubscribe::location, user->userId());

  // The device moves: the track's fixes, 20 times faster than recorded.
  std::string error;
  if (!Simulation::replayTrack(argv[1], 20.0, {}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Returning from main ends the library's work as well.
  return host->waitForPositions(kPositions) ? 0 : 1;
}
