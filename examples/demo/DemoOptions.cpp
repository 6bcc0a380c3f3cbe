/*
 * Turns the demo's command line into DemoOptions and checks them. readDemoOptions reads flags left
 * to right into a default DemoOptions, stops at the first error, and rejects an outage that would
 * cut off a step of the trip. fixAt and outageFixes turn an outage's percentages into fix indices.
 * optionsProblem checks each named file on disk, then reads the track and the deployment file to
 * see whether they parse. Parse errors come back in DemoOptionsOutcome::error; file problems come
 * back as a message, empty when there are none.
 */
#include "demo/DemoOptions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "demo/DemoFiles.hpp"
#include "demo/DevBackend.hpp"
#include "tarvolin/Simulation.hpp"

namespace tarvolin::demo {

namespace {

std::optional<double> number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The whole text must be read and the value must be finite: "12abc", "" and "inf" are rejected.
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int> percent(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Whole base-10 numbers from 0 to 100 inclusive; "101" and "-1" are rejected.
  if (text.empty() || *end != '\0' || value < 0 || value > 100) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<TarvolinTrackingMode> mode(const std::string& text) {
  for (auto candidate : {TarvolinTrackingMode::active, TarvolinTrackingMode::reactive,
                         TarvolinTrackingMode::passive, TarvolinTrackingMode::custom}) {
    // The accepted names are exactly the four modeName gives.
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
  // Reached only for a value outside the four enumerators.
  return "active";
}

DemoOptionsOutcome readDemoOptions(const std::vector<std::string>& arguments) {
  DemoOptionsOutcome outcome;
  DemoOptions options;
  // Each failure returns a copy of the outcome with only the error set.
  const auto fail = [&](std::string error) {
    outcome.error = std::move(error);
    return outcome;
  };
  // Help wins wherever it stands, before anything else is looked at.
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      outcome.help = true;
      return outcome;
    }
  }
  // Every flag not in this list and not handled above is unknown.
  static const char* const kTakesValue[] = {"--track",     "--speed-up",    "--mode",
                                            "--outage",    "--geojson",     "--deployment",
                                            "--devserver", "--settle-limit"};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    // Later flags win: "--outage 10-20 --no-outage" leaves no outage, while "--no-outage --outage
    // 10-20" sets one.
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
    if (std::find(std::begin(kTakesValue), std::end(kTakesValue), flag) == std::end(kTakesValue)) {
      return fail("unknown option " + flag);
    }
    // The next argument is taken as the value whatever it is, so "--mode --trip" fails as a mode.
    if (i + 1 >= arguments.size()) return fail(flag + " needs a value");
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
      // "40-60" gives from 40 and to 60; "60-40" fails because FROM must be below TO, and "40"
      // fails because without a dash there is no TO.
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
    }
  }
  // The trip's steps go to the backend: none may fall into the outage.
  if (options.trip && options.outage) {
    // The outage covers FROM up to, but not including, TO: with 20-30, away(20) is true and
    // away(30) is false.
    const auto away = [&](int percent) {
      return options.outage->from <= percent && percent < options.outage->to;
    };
    // A TO of 100 would leave the network away at the last fix.
    if (away(0) || away(20) || away(30) || options.outage->to == 100) {
      return fail("--trip needs the network at 0%, 20%, 30% and the last fix; the outage " +
                  std::to_string(options.outage->from) + "-" + std::to_string(options.outage->to) +
                  " takes it away at one of them");
    }
  }
  outcome.options = std::move(options);
  return outcome;
}

std::size_t fixAt(int percent, std::size_t total) {
  // Rounds down: 30% of 250 fixes is fix 75, and 50% of 7 is fix 3.
  return static_cast<std::size_t>(
      std::floor(static_cast<double>(total) * static_cast<double>(percent) / 100.0));
}

std::optional<OutageFixes> outageFixes(const DemoOptions& options, std::size_t total) {
  if (!options.outage) return std::nullopt;
  const OutageFixes fixes{fixAt(options.outage->from, total), fixAt(options.outage->to, total)};
  // With few fixes both ends can fall on the same index (10-20 of 3 fixes gives 0 and 0), so there
  // is no outage.
  if (fixes.away >= fixes.back) return std::nullopt;
  return fixes;
}

std::string optionsProblem(const DemoOptions& options) {
  namespace fs = std::filesystem;
  // An empty path means the option was not given, so it is skipped.
  const auto given = [](const fs::path& path) {
    return path.empty() ? std::nullopt : std::optional(path);
  };
  const struct {
    const char* what;
    std::optional<fs::path> file;
    FileUse use;
    const char* verb;
  } named[] = {
      {"not a track to replay", given(options.track), FileUse::Read, "read"},
      {"not a deployment file", options.deployment, FileUse::Read, "read"},
      {"not a program to start", given(options.devserver), FileUse::Run, "run"},
      {"no place for the GeoJSON", options.geojson, FileUse::Write, "write"},
  };
  // The files are checked in the order above, and the first problem is the one reported.
  for (const auto& [what, file, use, verb] : named) {
    if (!file) continue;
    const std::string reason = fileProblem(*file, use);
    if (!reason.empty()) {
      return std::string(what) + ": " + file->string() + ": cannot " + verb + ": " + reason;
    }
  }
  std::string error;
  // Beyond being a readable file, the track must also yield points when Simulation reads it.
  if (!options.track.empty() && !Simulation::trackPoints(options.track.string(), &error)) {
    return "not a track to replay: " + error;
  }
  if (options.deployment && !DevBackend::readDeployment(*options.deployment, error)) {
    return "not a deployment file: " + error;
  }
  return {};
}

}  // namespace tarvolin::demo
