// Where a stop of tracking, a refusal and a grant of location access meet on the tracking flag
// "isLocationTracking". A grant turns the flag on only for a tracker that runs, and a tracker
// runs only when no stop came after its start was asked for: a start and a stop asked on the
// host's thread take effect later on the main queue, where the grant a starting tracker hears
// would otherwise land after the stop and turn the flag on again, and a relaunch, which restarts
// tracking whenever the flag is on, would undo the host's stop. The grant of the host's own
// request for access turns the flag on unless a stop turned it off: a refusal turns it off too,
// and a value stored beside the flag says which of the two did, so that holds across processes.
//
// Any thread. The stop, the refusal and the grants take one lock, so a grant that found no stop
// cannot write after one.
#pragma once

#include <cstdint>

namespace tarvolin::TrackingFlag {

/// The stops made so far in this process; a tracker keeps the count its start was asked at.
std::uint64_t stops();
/// Tracking stopped: the flag off as a stop's, and no tracker started before turns it on again.
void stop();
/// A tracker heard location access refused: the flag off as a refusal's, which a grant of the
/// host's request turns on again. Off by a stop already, it stays a stop's.
void refuse();
/// A grant heard by a running tracker whose start was asked after `stopsAtStart` stops: the flag
/// on, unless a stop came since.
void grant(std::uint64_t stopsAtStart);
/// A grant heard outside the trackers (the host's request for access): the flag on unless a stop
/// turned it off, in this process or an earlier one (a logout's stop writes it after the wipe).
/// An off stored without saying who turned it off, as earlier versions stored it, counts as a
/// stop's.
void grantUnlessStopped();

}  // namespace tarvolin::TrackingFlag
