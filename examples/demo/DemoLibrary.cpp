/*
 * Connects the library to the demo's bookkeeping. The constructor installs DeliveryMonitor's
 * listener and a DemoDelegate, both writing to the ledger, and the destructor removes them and
 * stops Simulation's replay. signIn initialises the library, creates a user and waits for the
 * observer to see the user's shadow answered; track then turns on offline keeping and
 * publish-and-save, starts tracking and follows the user.
 */
#include "demo/DemoLibrary.hpp"

#include "tarvolin/DeliveryMonitor.hpp"
#include "tarvolin/Simulation.hpp"

namespace tarvolin::demo {

namespace {

// Counts each location the library delivers in the ledger, and reports that it handles errors,
// showing each one on the screen.
class DemoDelegate final : public TarvolinDelegate {
 public:
  DemoDelegate(DeliveryLedger& ledger, Screen& screen) : ledger_(ledger), screen_(screen) {}
  void didUpdateLocation(const TarvolinLocation&) override { ledger_.accepted(); }
  bool implementsOnError() const override { return true; }
  void onError(const TarvolinError& error) override {
    screen_.say("library: " + error.code() + " " + error.message());
  }

 private:
  DeliveryLedger& ledger_;
  Screen& screen_;
};

// Custom mode's options in the demo: the standard updates only, every fix at least 10 m from
// the one before.
std::shared_ptr<TarvolinTrackingCustomMethods> demoCustomOptions() {
  auto options = std::make_shared<TarvolinTrackingCustomMethods>();
  options->desiredAccuracy = LocationAccuracy::best;
  options->distanceFilter = 10.0;
  options->useStandardLocationServices = true;
  return options;
}

}  // namespace

std::string describe(const std::optional<TarvolinError>& error) {
  return error ? error->code() + " " + error->message() : std::string("no answer");
}

DemoLibrary::DemoLibrary(DeliveryLedger& ledger, Screen& screen) {
  // The listener holds the ledger by reference, so the ledger must outlive this object, whose
  // destructor clears the listener.
  DeliveryMonitor::setListener(
      [&ledger](DeliveryStep step, const std::string& id) { ledger.step(step, id); });
  Tarvolin::setDelegate(std::make_shared<DemoDelegate>(ledger, screen));
}

DemoLibrary::~DemoLibrary() {
  // Cleared first, so neither the delegate nor the listener reaches the ledger or the screen after
  // this object goes.
  Tarvolin::setDelegate(nullptr);
  DeliveryMonitor::setListener({});
  Simulation::stopReplay();
}

std::optional<TarvolinUser> DemoLibrary::signIn(const std::string& publishKey,
                                                BrokerObserver& observer, std::string& error) {
  Tarvolin::initialize(publishKey, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0);
  Awaited<TarvolinUser> created;
  Tarvolin::createUser("tarvolin-demo", created.handler());
  // Absent after kStepLimit without an answer; describe then gives "no answer", and an answer
  // without a user gives the library's error.
  const auto user = created.wait(kStepLimit);
  if (!user || !user->first) {
    error = "no user: " + describe(user ? user->second : std::nullopt);
    return std::nullopt;
  }
  // The library asks for the user's shadow only once it took in the account's.
  if (!observer.waitForUserShadow(kStepLimit)) {
    error = "the shadows were not answered";
    return std::nullopt;
  }
  return user->first;
}

void DemoLibrary::track(TarvolinTrackingMode mode, const std::string& userId) {
  Tarvolin::offlineLocationTracking(true);
  Tarvolin::publishSave(TarvolinPublish{});
  Tarvolin::startTracking(mode,
                          mode == TarvolinTrackingMode::custom ? demoCustomOptions() : nullptr);
  Tarvolin::subscribe(TarvolinSubscribe::location, userId);
}

}  // namespace tarvolin::demo
