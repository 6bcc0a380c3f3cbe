// The library's background work ends when the process exits, before the exit handler of the
// crypto library frees the state those threads use, with nothing for the host to call: a host
// may return from main or call exit() from any thread, even inside one of the library's
// callbacks, while the broker link is up and positions are on their way.
//
// Each stand-in that starts threads of its own (the main queue, the background queue, the HTTP
// session, the messaging service) enrols a stop when it starts them, and withdraws it when it
// ends first; so does the offline queue while it holds rows the broker acknowledged and the
// store file still has. The first enrolment makes sure the crypto library has registered its exit
// handler and only then registers the library's own, which therefore runs before it: exit handlers
// and the destructors of statics run in the reverse order of their registration.
//
// The statics first used after that registration are destroyed before the stops run, and a
// thread left behind (below) may run on after the others are destroyed. So whatever static the
// library's threads may touch is never destroyed: trivially destructible, or made once and kept
// for good (`static auto& kept = *new T(...)`). clang's -Wexit-time-destructors lists any other.
//
// At exit the stops run once, stage by stage (the main queue first, so that nothing waits on
// it any more, then the background queue, the messaging clients, the deletes owed to the store,
// and the HTTP session), each on the exiting thread. From the exit's start (exitBegun) the
// offline queue's replay hands no row over any more, so the background queue's stop waits only
// for the replay's step under way. The messaging clients then give the publishes still in flight
// a short wait for their acknowledgements (none when the exit runs on their delivery thread,
// which carries the acknowledgements) before their sessions end, and no acknowledgement comes
// any more: the store's stage deletes every row whose acknowledgement reached the library. A
// stop never waits for the exiting thread itself. The whole exit waits at most kExitWaitLimit
// for threads busy with a task (a host's callback among them), however many stages and threads
// are held up: one deadline, set when the exit starts, bounds every wait, and a thread that has
// not come back by then is left behind rather than holding up the exit.
//
// The stops belong to the process that enrolled them. A child forked without exec has none of
// its parent's threads and shares its parent's files: its exit() runs none of the parent's stops
// (their waits would be for ever, on locks the parent's threads held at the fork, and their
// writes would go through the parent's connections), only those the child enrolled itself, when
// it started library work of its own after the fork.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvolin::platform {

enum class ExitStage : int {
  MainQueue = 0,
  BackgroundQueue = 1,
  Messaging = 2,
  StoreWrites = 3,
  Http = 4,
};

using ExitStopId = std::uint64_t;

/// How long the whole exit waits for threads in the middle of a task; outside the exit, how long
/// one stop waits.
inline constexpr std::chrono::seconds kExitWaitLimit{10};

/// Keeps `stop` to run once when this process exits, in its stage (in enrolment order within a
/// stage); one enrolled while the stops run runs in a further round. Safe from any thread, also
/// with a lock held that `stop` takes.
ExitStopId stopAtExit(ExitStage stage, std::function<void()> stop);
/// The stop will not run: its work ended before the process did. Unknown ids are ignored.
void withdrawExitStop(ExitStopId id);

/// True once this process's exit began to run its stops. One atomic read: cheap enough for every
/// step of work that would otherwise go on into the exit.
bool exitBegun();

/// Until when a stop may wait for a thread busy with a task: once the process exits, the exit's
/// one deadline (kExitWaitLimit after the exit started); before, kExitWaitLimit from now (a stop
/// made by a destructor).
std::chrono::steady_clock::time_point exitWaitDeadline();

/// Ends a thread for the exit: waits, with `lock` held on the mutex that guards `ended` and
/// through `changed`, until `ended()` holds or exitWaitDeadline() passed, then joins the thread,
/// or lets it go (detaches it) when it did not end in time or is the calling thread. Nothing
/// when the thread is not joinable.
void endThreadForExit(std::thread& thread, std::unique_lock<std::mutex>& lock,
                      std::condition_variable& changed, const std::function<bool()>& ended);

/// Runs `work` for a stop on a thread of its own and waits for it until exitWaitDeadline(); work
/// that has not ended by then is left behind, and none starts once the deadline passed. For work
/// that may wait on something outside the process (a store file another process locks). True
/// when it ran to its end.
bool runForExit(std::function<void()> work);

}  // namespace tarvolin::platform
