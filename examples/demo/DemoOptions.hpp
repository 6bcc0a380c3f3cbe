// What the demo is asked to do, from its command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvolin/TarvolinTrackingMode.hpp"

namespace tarvolin::demo {

struct DemoOptions {
  /// The GPX 1.1 track replayed; empty: the sample drive kept with the demo.
  std::filesystem::path track;
  /// How many times faster than recorded the track is replayed.
  double speedUp = 20.0;
  TarvolinTrackingMode mode = TarvolinTrackingMode::active;
  /// The network is away from the fix at `outageFrom` percent of the track until the one at
  /// `outageTo` percent; no outage when absent.
  struct Outage {
    int from = 40;
    int to = 70;
  };
  std::optional<Outage> outage = Outage{};
  /// A server trip started before the replay, paused, resumed, and ended after it.
  bool trip = false;
  /// Where to write the positions the broker delivered, as GeoJSON.
  std::optional<std::filesystem::path> geojson;
  /// The deployment file of a development backend that runs already; absent: start one.
  std::optional<std::filesystem::path> deployment;
  /// The tarvolin-devserver program to start; empty: the one built with the demo, else PATH.
  std::filesystem::path devserver;
  /// Keep the run's folder (sandbox, backend state and logs).
  bool keep = false;
  /// How long the end may wait for the queue to drain and the broker to deliver, in seconds.
  double settleLimit = 60.0;
};

/// What reading the command line gave: options, a request for help, or an error to show.
struct DemoOptionsOutcome {
  std::optional<DemoOptions> options;
  bool help = false;
  std::string error;
};

DemoOptionsOutcome readDemoOptions(const std::vector<std::string>& arguments);

/// Why the files the options name cannot serve: a track that cannot be read, is no track or
/// holds no point; a deployment file that cannot be read or is not one the demo can use; a
/// devserver that cannot be run; a GeoJSON file that cannot be written. Empty when they can. It
/// reads the track and the deployment file only and writes nothing, so that a bad option is a
/// usage error before anything is started.
std::string optionsProblem(const DemoOptions& options);

/// The fix (from 0) at `percent` of a track of `total` fixes; `total` at 100 %.
std::size_t fixAt(int percent, std::size_t total);

/// Where the outage falls on a track of `total` fixes: the network goes away before the fix
/// `away` and comes back before the fix `back` (`total`: after the last one).
struct OutageFixes {
  std::size_t away = 0;
  std::size_t back = 0;
};
/// Absent without an outage, or when the track is too short for one: both ends on one fix.
std::optional<OutageFixes> outageFixes(const DemoOptions& options, std::size_t total);

/// The usage text.
std::string demoUsage();

/// "active", "reactive", "passive" or "custom".
std::string modeName(TarvolinTrackingMode mode);

}  // namespace tarvolin::demo
