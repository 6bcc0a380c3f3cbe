#include "demo/DemoOptions.hpp"

#include <cmath>
#include <cstdlib>

namespace tarvolin::demo {

namespace {

std::optional<double> number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> percent(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0 || value > 100) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<TarvolinTrackingMode> mode(const std::string& text) {
  for (auto candidate : {TarvolinTrackingMode::active, TarvolinTrackingMode::reactive,
                         TarvolinTrackingMode::passive, TarvolinTrackingMode::custom}) {
    if (modeName(candidate) == text) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::string modeName(TarvolinTrackingMode mode) {
  switch (mode) {
    case TarvolinTrackingMode::passive:
      return "passive";
    case TarvolinTrackingMode::reactive:
      return "reactive";
    case TarvolinTrackingMode::active:
      return "active";
    case TarvolinTrackingMode::custom:
      return "custom";
  }
  return "active";
}

std::string demoUsage() {
  return R"(usage: tarvolin-demo [options]

Runs the library's main job on this machine: starts the local development backend, brings the
library up on a simulated device, creates a user, publishes and saves its positions, follows
them, tracks a recorded drive replayed fast, takes the network away in the middle so that the
offline queue fills and replays, and checks that every accepted position reached the broker
exactly once or is still queued.

options:
  --track FILE         the GPX 1.1 track to replay (default: the sample drive, 10 minutes)
  --speed-up N         replay N times faster than recorded (default 20)
  --mode MODE          tracking mode: active (default), reactive, passive or custom
  --outage FROM-TO     take the network away from FROM% to TO% of the track (default 40-70)
  --no-outage          keep the network up throughout
  --trip               run a server trip: started at the first fix, paused at 20%, resumed
                       at 30%, ended at the last fix (the outage must not cover these)
  --geojson FILE       write the positions the broker delivered as GeoJSON
  --deployment FILE    use a tarvolin-devserver that runs already: the file it wrote with
                       --deployment (default: start one for this run)
  --devserver PROGRAM  the tarvolin-devserver to start (default: the one built with the demo)
  --settle-limit S     how long the end may wait for the queue to drain (default 60 s)
  --keep               keep the run's folder (sandbox, backend state, logs) and say where
  --help               this text

Exit status: 0 when the check passed (and, with --trip, the backend accepted every step of the
trip), 1 otherwise, 2 for a usage error, 3 when the run could not be set up.
)";
}

DemoOptionsOutcome readDemoOptions(const std::vector<std::string>& arguments) {
  DemoOptionsOutcome outcome;
  DemoOptions options;
  const auto fail = [&](std::string error) {
    outcome.error = std::move(error);
    return outcome;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (flag == "--help" || flag == "-h") {
      outcome.help = true;
      return outcome;
    }
    if (flag == "--no-outage") {
      options.outage.reset();
      continue;
    }
    if (flag == "--trip") {
      options.trip = true;
      continue;
    }
    if (flag == "--keep") {
      options.keep = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return fail(flag + " needs a value or is not an option");
    const std::string& value = arguments[++i];
    if (flag == "--track") {
      options.track = value;
    } else if (flag == "--speed-up") {
      const auto speedUp = number(value);
      if (!speedUp || *speedUp <= 0.0) return fail("not a positive number: " + value);
      options.speedUp = *speedUp;
    } else if (flag == "--mode") {
      const auto chosen = mode(value);
      if (!chosen) return fail("not a tracking mode: " + value);
      options.mode = *chosen;
    } else if (flag == "--outage") {
      const auto dash = value.find('-');
      const auto from = percent(value.substr(0, dash));
      const auto to = dash == std::string::npos ? std::nullopt : percent(value.substr(dash + 1));
      if (!from || !to || *from >= *to) return fail("not FROM-TO in percent, FROM < TO: " + value);
      options.outage = DemoOptions::Outage{*from, *to};
    } else if (flag == "--geojson") {
      options.geojson = value;
    } else if (flag == "--deployment") {
      options.deployment = value;
    } else if (flag == "--devserver") {
      options.devserver = value;
    } else if (flag == "--settle-limit") {
      const auto limit = number(value);
      if (!limit || *limit <= 0.0) return fail("not a positive number: " + value);
      options.settleLimit = *limit;
    } else {
      return fail("not an option: " + flag);
    }
  }
  // The trip's steps go to the backend: none may fall into the outage.
  if (options.trip && options.outage) {
    const auto away = [&](int percent) {
      return options.outage->from <= percent && percent < options.outage->to;
    };
    if (away(0) || away(20) || away(30) || options.outage->to == 100) {
      return fail("--trip needs the network at 0%, 20%, 30% and the last fix; the outage " +
                  std::to_string(options.outage->from) + "-" + std::to_string(options.outage->to) +
                  " takes it away at one of them");
    }
  }
  outcome.options = std::move(options);
  return outcome;
}

}  // namespace tarvolin::demo
