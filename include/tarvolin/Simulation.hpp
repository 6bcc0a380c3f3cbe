// The device the library runs on, played by the host. Linux has no positioning hardware of its
// own, and a host that wants a repeatable run (a demo, a test of its own) needs a device whose
// movement and network it decides: this class switches the library to such a device, replays a
// recorded route on it and takes its network away and gives it back. The library never does this
// by itself; its defaults stay the real ones.
//
// Every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "tarvolin/Location.hpp"

namespace tarvolin {

class Simulation {
 public:
  Simulation() = delete;

  /// Runs on the library's main queue just before the fix at `index` (from 0) of a replayed
  /// track is fed, so that what the host does there happens before that fix arrives.
  using FixHook = std::function<void(std::size_t index)>;

  /// Makes the library run on a simulated device: a location service on which location access
  /// has been granted ("always") with location services on, and a network reachable over Wi-Fi.
  /// Call it before any other call into the library, Tarvolin's included: services the library
  /// already uses are not swapped under it. Later calls change nothing.
  static void useSimulatedDevice();

  /// Replays a recorded route through the simulated location service: the track points of a GPX
  /// 1.1 file (a CSV file of fixes serves too), `speedUp` times faster than recorded (the gaps
  /// between recorded times are divided by it; 1 s where a time is missing), each fix stamped
  /// with the moment it is fed. A replay that still runs is stopped first. Answers the number of
  /// fixes it will feed; absent, with the reason in `error` when given, when useSimulatedDevice
  /// was not called, the file cannot be read or holds no point, or `speedUp` is not a positive
  /// finite number. Only a regular file (or a link to one) of at most 64 MB (64 x 2^20 bytes) is
  /// read: a folder, a FIFO or a device is refused as "not a regular file", a larger file as
  /// "larger than 64 MB", the reason following the path ("track.gpx: not a regular file").
  static std::optional<std::size_t> replayTrack(const std::string& path, double speedUp,
                                                FixHook beforeFix = {},
                                                std::string* error = nullptr);
  /// Reads a track as replayTrack does (the same files refused for the same reasons), without
  /// replaying it or touching the device: the number of fixes it holds; absent, with the reason
  /// in `error` when given, when the file cannot be read or holds no point. Needs no simulated
  /// device.
  static std::optional<std::size_t> trackPoints(const std::string& path,
                                                std::string* error = nullptr);
  /// No further fix of the replay is fed.
  static void stopReplay();
  /// True from replayTrack until the location service handed the last fix to the library, or
  /// stopReplay.
  static bool isReplaying();
  /// The fixes fed since the latest replayTrack.
  static std::size_t fixesFed();

  /// Feeds one fix through the simulated location service, as the device would report it: it
  /// becomes the latest fix and reaches the library on the main queue, as a replayed fix does.
  /// The fix is taken as given, its time stamp included. False, with the reason in `error` when
  /// given, when useSimulatedDevice was not called or the coordinate is not valid.
  static bool feedFix(const Location& fix, std::string* error = nullptr);

  /// Takes the device's network away (false) or gives it back (true). The library sees it as
  /// it sees the platform's network: its checks answer at once, and its reachability monitor
  /// reports the change on the main queue. Connections already open are not cut by this: a
  /// host that plays an outage closes them where it controls them. Without useSimulatedDevice
  /// nothing changes.
  static void setNetworkReachable(bool reachable);
  static bool isNetworkReachable();
};

}  // namespace tarvolin
