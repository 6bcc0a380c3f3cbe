// The demo end to end, as scripts/demo runs it but on a short track replayed fast: the backend
// it starts, a route tracked, queued across an outage and delivered, and the summary's counts.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "demo/DevBackend.hpp"
#include "demo/StraightDrive.hpp"
#include "peers/ChildProcess.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

// The rows of the summary, "  <label>   <number>", by label.
std::map<std::string, long> summaryRows(const std::string& output) {
  std::map<std::string, long> rows;
  const std::regex row(R"(^  (\S.*\S) +(\d+)$)");
  std::istringstream lines(output.substr(output.find("Summary\n")));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, row)) rows[match[1]] = std::stol(match[2]);
  }
  return rows;
}

const char kCheckPassed[] =
    "Check: every accepted position reached the broker exactly once or is still queued: passed\n";

struct DemoRun {
  int status = -1;
  std::string output;
  std::string errors;
};

// Runs the demo on a straight drive of `fixes` fixes with the further arguments.
DemoRun runDemo(const ScratchFolder& folder, int fixes, std::vector<std::string> arguments) {
  const fs::path track = folder.path() / "drive.gpx";
  // 300 m apart: every fix lies beyond any distance filter of the tracking modes, so the route
  // is not thinned out.
  demo::writeStraightDrive(track, fixes, 300.0);
  arguments.insert(arguments.begin(), {TARVOLIN_DEMO_PROGRAM, "--track", track.string()});
  peers::ChildProcess demo;
  DemoRun run;
  if (!demo.start(arguments, folder.path() / "out", folder.path() / "err")) return run;
  run.status = demo.wait();
  run.output = peers::readWholeFile(folder.path() / "out");
  run.errors = peers::readWholeFile(folder.path() / "err");
  return run;
}

TEST(DemoRunTest, ARouteIsTrackedQueuedAcrossAnOutageAndDeliveredExactlyOnce) {
  ScratchFolder folder("tarvolin-demo-run");
  const fs::path route = folder.path() / "route.geojson";
  const auto run =
      runDemo(folder, 40, {"--speed-up", "10", "--outage", "30-60", "--geojson", route.string()});
  const std::string& output = run.output;
  ASSERT_EQ(run.status, 0) << output << run.errors;

  EXPECT_NE(output.find("network: away at fix 13\n"), std::string::npos) << output;
  EXPECT_NE(output.find("network: back at fix 25\n"), std::string::npos) << output;
  ASSERT_NE(output.find("Summary\n"), std::string::npos) << output;
  EXPECT_NE(output.find(kCheckPassed), std::string::npos) << output;
  auto rows = summaryRows(output);
  EXPECT_EQ(rows["fixes fed"], 40) << output;
  const long accepted = rows["positions accepted"];
  EXPECT_GE(accepted, 40) << output;  // each fix, and the exits of the regions left behind
  EXPECT_GT(rows["published live"], 0) << output;
  EXPECT_EQ(rows["acknowledged live"], rows["published live"]) << output;
  // The fixes of the outage, and what followed them until the link was back.
  EXPECT_GE(rows["queued offline"], 12) << output;
  EXPECT_EQ(rows["replayed from the queue"], rows["queued offline"]) << output;
  EXPECT_EQ(rows["still queued"], 0) << output;
  EXPECT_EQ(rows["delivered to the broker"], accepted) << output;
  EXPECT_EQ(rows["delivered once"], accepted) << output;
  for (const char* none : {"still queued, not delivered", "delivered more than once", "lost",
                           "delivered, never accepted"}) {
    EXPECT_EQ(rows.at(none), 0) << none << "\n" << output;
  }

  // The route as the broker delivered it, for a map viewer.
  const auto geojson = nlohmann::json::parse(peers::readWholeFile(route), nullptr, false);
  ASSERT_TRUE(geojson.is_object());
  EXPECT_EQ(geojson.value("type", ""), "FeatureCollection");
  const auto& features = geojson.at("features");
  ASSERT_EQ(static_cast<long>(features.size()), accepted + 1);
  EXPECT_EQ(features[0].at("geometry").at("type"), "LineString");
  long queued = 0;
  for (std::size_t i = 1; i < features.size(); ++i) {
    queued += features[i].at("properties").at("queued").get<bool>();
  }
  EXPECT_EQ(queued, rows["queued offline"]);
}

TEST(DemoRunTest, AServerTripIsStartedPausedResumedAndEndedAroundTheReplay) {
  ScratchFolder folder("tarvolin-demo-trip");
  const auto run = runDemo(folder, 20, {"--speed-up", "10", "--no-outage", "--trip"});
  const std::string& output = run.output;
  ASSERT_EQ(run.status, 0) << output << run.errors;

  // Each step at its fix: the first, 20 % and 30 % of the way, the last.
  std::size_t at = 0;
  for (const char* step : {"trip: started at fix 1\n", "trip: paused at fix 5\n",
                           "trip: resumed at fix 7\n", "trip: ended at fix 20\n"}) {
    const auto found = output.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << output;
    at = found;
  }
  EXPECT_NE(output.find("started, paused, resumed and ended on the backend: yes\n"),
            std::string::npos)
      << output;
  // Each step's fix is published as a position of its own, and checked like the others.
  auto rows = summaryRows(output);
  EXPECT_GE(rows["positions accepted"], 24) << output;
  EXPECT_EQ(rows["delivered once"], rows["positions accepted"]) << output;
  EXPECT_EQ(rows["queued offline"], 0) << output;
}

TEST(DemoRunTest, ATrackTooShortForAnOutageRunsWithoutOneAndSaysSo) {
  ScratchFolder folder("tarvolin-demo-short");
  const auto run = runDemo(folder, 1, {"--speed-up", "10"});
  const std::string& output = run.output;
  ASSERT_EQ(run.status, 0) << output << run.errors;
  EXPECT_NE(output.find("network: no outage, the track is too short for one\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("replay: drive.gpx, 1 fix at 10x\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("network: away"), std::string::npos) << output;
  auto rows = summaryRows(output);
  EXPECT_EQ(rows["fixes fed"], 1) << output;
  EXPECT_EQ(rows["queued offline"], 0) << output;
  EXPECT_EQ(rows["delivered once"], rows["positions accepted"]) << output;
}

TEST(DemoRunTest, AGeoJsonThatCannotBeWrittenFailsTheRunWithTheReason) {
  ScratchFolder folder("tarvolin-demo-geojson");
  // A device that takes the file but no byte of it, as a full disk would.
  const auto run = runDemo(folder, 1, {"--speed-up", "10", "--geojson", "/dev/full"});
  EXPECT_EQ(run.status, 1) << run.output << run.errors;
  EXPECT_NE(run.output.find(kCheckPassed), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("GeoJSON: cannot write /dev/full: No space left on device\n"),
            std::string::npos)
      << run.output;
}

// Ctrl-C in the middle of the replay: the backend stops and the run's folder, which holds the
// deployment's secrets, goes, unless it is to be kept.
TEST(DemoRunTest, AnInterruptedRunStopsItsBackendAndRemovesItsFolderUnlessKept) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    ScratchFolder folder("tarvolin-demo-interrupted");
    const fs::path temporary = folder.path() / "tmp";
    fs::create_directories(temporary);
    const fs::path track = folder.path() / "drive.gpx";
    demo::writeStraightDrive(track, 40, 300.0);
    std::vector<std::string> arguments = {TARVOLIN_DEMO_PROGRAM, "--track", track.string(),
                                          "--speed-up", "1"};
    if (keep) arguments.push_back("--keep");
    peers::ChildProcess demo;
    const fs::path out = folder.path() / "out";
    ASSERT_TRUE(
        demo.start(arguments, out, folder.path() / "err", {"TMPDIR=" + temporary.string()}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (peers::readWholeFile(out).find("replay: drive.gpx") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << peers::readWholeFile(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What lies in the temporary folder under names that start so.
    const auto made = [&](const std::string& prefix) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(temporary)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
      }
      return found;
    };
    ASSERT_EQ(made("tarvolin-demo-").size(), 1u);
    const fs::path runFolder = made("tarvolin-demo-").front();

    EXPECT_EQ(demo.stop(SIGINT), 128 + SIGINT);
    const std::string output = peers::readWholeFile(out);
    std::smatch rest;
    ASSERT_TRUE(std::regex_search(output, rest, std::regex(R"(REST http://127\.0\.0\.1:(\d+))")))
        << output;
    EXPECT_FALSE(acceptsConnections(std::stoi(rest[1])));
    EXPECT_NE(output.find("tarvolin-demo: interrupted by SIGINT; the backend stopped; the run's "
                          "folder " +
                          std::string(keep ? "kept: " : "removed: ") + runFolder.string() + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(fs::exists(runFolder), keep);
    // The backend took what it made there with it, its broker's files among them.
    EXPECT_EQ(made(""), keep ? std::vector<fs::path>{runFolder} : std::vector<fs::path>{});
  }
}

TEST(DemoRunTest, ABrokerKilledMidRunIsFollowedAgainAndTheCheckStillPasses) {
  ScratchFolder folder("tarvolin-demo-restart");
  // A backend of the test's own, so that the test knows its broker.
  demo::DevBackend backend;
  std::string error;
  ASSERT_TRUE(backend.start(demo::DevBackend::findProgram({}), folder.path(), error)) << error;
  const fs::path deployment = folder.path() / "deployment.json";
  ASSERT_TRUE(demo::writePrivateJson(deployment, backend.values()));
  const fs::path backendLog = folder.path() / "devserver.log";
  const auto brokerPid = [&]() -> pid_t {
    const std::string text = peers::readWholeFile(backendLog);
    const std::regex started(R"(broker: mosquitto (\d+) on 127\.0\.0\.1:\d+)");
    pid_t pid = -1;
    for (std::sregex_iterator it(text.begin(), text.end(), started), end; it != end; ++it) {
      pid = static_cast<pid_t>(std::stol((*it)[1]));
    }
    return pid;
  };
  const pid_t broker = brokerPid();
  ASSERT_GT(broker, 0) << peers::readWholeFile(backendLog);

  const fs::path track = folder.path() / "drive.gpx";
  demo::writeStraightDrive(track, 40, 300.0);
  peers::ChildProcess demo;
  const fs::path out = folder.path() / "out";
  ASSERT_TRUE(demo.start({TARVOLIN_DEMO_PROGRAM, "--deployment", deployment.string(), "--track",
                          track.string(), "--speed-up", "4", "--outage", "30-60"},
                         out, folder.path() / "err"));
  // Killed while the network is away, so that nothing is on its way to it: whatever the demo
  // then counts as lost or repeated is the backend's doing, not the library's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (peers::readWholeFile(out).find("network: away at fix") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << peers::readWholeFile(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(broker, SIGTERM), 0);
  const int status = demo.wait();
  const std::string output = peers::readWholeFile(out);
  ASSERT_EQ(status, 0) << output << peers::readWholeFile(folder.path() / "err")
                       << peers::readWholeFile(backendLog);

  const std::string log = peers::readWholeFile(backendLog);
  EXPECT_NE(log.find("broker: mosquitto " + std::to_string(broker) +
                     " ended (exit status 0); starting it again"),
            std::string::npos)
      << log;
  EXPECT_NE(output.find("observer: following again, the broker is back\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find(kCheckPassed), std::string::npos) << output;
  auto rows = summaryRows(output);
  EXPECT_EQ(rows["fixes fed"], 40) << output;
  EXPECT_GT(rows["replayed from the queue"], 0) << output;
  EXPECT_EQ(rows["delivered once"], rows["positions accepted"]) << output;
  backend.stop();
}

}  // namespace
}  // namespace tarvolin::testing
