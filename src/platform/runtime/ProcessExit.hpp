// The library's background work ends when the process exits, before the exit handler of the
// crypto library frees the state those threads use, with nothing for the host to call: a host
// may return from main or call exit() from any thread, even inside one of the library's
// callbacks, while the broker link is up and positions are on their way.
//
// Each stand-in that starts threads of its own (the main queue, the background queue, the HTTP
// session, the messaging service) enrols a stop when it starts them, and withdraws it when it
// ends first. The first enrolment makes sure the crypto library has registered its exit handler
// and only then registers the library's own, which therefore runs before it: exit handlers and
// the destructors of statics run in the reverse order of their registration. The library's
// process-wide objects are never destroyed, so the statics destroyed before the stops run take
// nothing from under the threads that still work.
//
// At exit the stops run once, stage by stage (the main queue first, so that nothing waits on
// it any more, then the background queue, the messaging clients and the HTTP session), each on
// the exiting thread. A stop never waits for the exiting thread itself, and waits at most
// kExitWaitLimit for a thread busy with a task (a host's callback among them): a thread that
// does not come back in time is left behind rather than holding up the exit for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvolin::platform {

enum class ExitStage : int { MainQueue = 0, BackgroundQueue = 1, Messaging = 2, Http = 3 };

using ExitStopId = std::uint64_t;

/// How long a stop waits for a thread that is in the middle of a task.
inline constexpr std::chrono::seconds kExitWaitLimit{10};

/// Keeps `stop` to run once when the process exits, in its stage (in enrolment order within a
/// stage); one enrolled while the stops run runs in a further round. Safe from any thread, also
/// with a lock held that `stop` takes.
ExitStopId stopAtExit(ExitStage stage, std::function<void()> stop);
/// The stop will not run: its work ended before the process did. Unknown ids are ignored.
void withdrawExitStop(ExitStopId id);

/// Ends a thread for the exit: waits, with `lock` held on the mutex that guards `ended` and
/// through `changed`, until `ended()` holds or kExitWaitLimit passed, then joins the thread, or
/// lets it go (detaches it) when it did not end in time or is the calling thread. Nothing when
/// the thread is not joinable.
void endThreadForExit(std::thread& thread, std::unique_lock<std::mutex>& lock,
                      std::condition_variable& changed, const std::function<bool()>& ended);

}  // namespace tarvolin::platform
