// The demo end to end, as scripts/demo runs it but on a short track replayed fast: the backend
// it starts, a route tracked, queued across an outage and delivered, and the summary's counts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "peers/ChildProcess.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

// A straight drive east, a fix each second 300 m apart: every fix lies beyond any distance
// filter of the tracking modes, so the route is not thinned out.
void writeTrack(const fs::path& path, int fixes) {
  std::ofstream file(path);
  file << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" "
          "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
  const double metresPerDegree = 111'320.0 * std::cos(48.14 * M_PI / 180.0);
  for (int i = 0; i < fixes; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "<trkpt lat=\"48.140000\" lon=\"%.6f\"><time>2026-05-01T10:%02d:%02dZ</time>"
                  "</trkpt>\n",
                  11.5 + 300.0 * i / metresPerDegree, i / 60, i % 60);
    file << line;
  }
  file << "</trkseg></trk></gpx>\n";
}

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

TEST(DemoRunTest, ARouteIsTrackedQueuedAcrossAnOutageAndDeliveredExactlyOnce) {
  ScratchFolder folder("tarvolin-demo-run");
  const fs::path track = folder.path() / "drive.gpx";
  const fs::path route = folder.path() / "route.geojson";
  writeTrack(track, 40);
  peers::ChildProcess demo;
  ASSERT_TRUE(demo.start({TARVOLIN_DEMO_PROGRAM, "--track", track.string(), "--speed-up", "10",
                          "--outage", "30-60", "--geojson", route.string()},
                         folder.path() / "out", folder.path() / "err"));
  const int status = demo.wait();
  const std::string output = peers::readWholeFile(folder.path() / "out");
  ASSERT_EQ(status, 0) << output << peers::readWholeFile(folder.path() / "err");

  EXPECT_NE(output.find("network: away at fix 13\n"), std::string::npos) << output;
  EXPECT_NE(output.find("network: back at fix 25\n"), std::string::npos) << output;
  ASSERT_NE(output.find("Summary\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Check: every accepted position reached the broker exactly once or is "
                        "still queued: passed\n"),
            std::string::npos)
      << output;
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

}  // namespace
}  // namespace tarvolin::testing
