// The demo host's use of the library: its delegate and delivery listener, the start-up with a
// new user, and tracking as the demo runs it. Shared with the benchmark of the host's memory,
// so that it measures the same host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "demo/BrokerObserver.hpp"
#include "demo/DeliveryLedger.hpp"
#include "demo/Screen.hpp"
#include "tarvolin/Tarvolin.hpp"

namespace tarvolin::demo {

/// How long a step that waits for the backend may take before the run gives up: generous, so
/// that only a broken set-up reaches it.
inline constexpr std::chrono::seconds kStepLimit{30};

/// A handler's outcome, waited for on the host's thread; the handler may come later than the
/// wait, from any thread.
template <class Result>
class Awaited {
 public:
  using Outcome = std::pair<std::optional<Result>, std::optional<TarvolinError>>;

  std::function<void(std::optional<Result>, std::optional<TarvolinError>)> handler() {
    return [state = state_](std::optional<Result> result, std::optional<TarvolinError> error) {
      std::lock_guard lock(state->mutex);
      state->outcome = Outcome(std::move(result), std::move(error));
      state->done.notify_all();
    };
  }
  /// Absent when no answer came within the limit.
  std::optional<Outcome> wait(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(state_->mutex);
    state_->done.wait_for(lock, limit, [&] { return state_->outcome.has_value(); });
    return state_->outcome;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// "<code> <message>", or "no answer".
std::string describe(const std::optional<TarvolinError>& error);

/// The library as the demo host holds it, on a device Simulation::useSimulatedDevice made:
/// accepted positions counted in the ledger (once the host follows its own), their steps towards
/// the broker too, the library's errors shown on the screen. Its end lets go of the delegate and
/// the listener and stops the replay, before the host's own parts go.
class DemoLibrary {
 public:
  DemoLibrary(DeliveryLedger& ledger, Screen& screen);
  ~DemoLibrary();
  DemoLibrary(const DemoLibrary&) = delete;
  DemoLibrary& operator=(const DemoLibrary&) = delete;

  /// Initialises the library with the key, creates a user and waits until the library took in
  /// the account's shadow (its settings allow tracking and pub/sub), which the observer tells.
  /// The user, or absent with the reason in `error`.
  std::optional<TarvolinUser> signIn(const std::string& publishKey, BrokerObserver& observer,
                                     std::string& error);

  /// Publish-and-save, positions kept while the network is away, tracking in the mode (custom
  /// mode with the demo's options), and the user's own positions followed.
  static void track(TarvolinTrackingMode mode, const std::string& userId);
};

}  // namespace tarvolin::demo
