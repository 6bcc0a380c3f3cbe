// The demo's own parts: its command line, what it reads from the broker, and the check that
// every accepted position reached the broker exactly once or is still queued.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demo/BrokerObserver.hpp"
#include "demo/DeliveryLedger.hpp"
#include "demo/DemoOptions.hpp"
#include "demo/GeoJson.hpp"
#include "demo/StraightDrive.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::demo {
namespace {

using testing::ScratchFolder;
using Arguments = std::vector<std::string>;

// readDemoOptions returns an outcome whose options is set on success and whose error holds the
// reason otherwise. With no arguments, the defaults are active mode, an outage from 40 to 70
// percent, and no trip.
TEST(DemoOptionsTest, TheCommandLineIsReadOrRefusedWithAReason) {
  const auto defaults = readDemoOptions({});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->mode, TarvolinTrackingMode::active);
  ASSERT_TRUE(defaults.options->outage);
  EXPECT_EQ(defaults.options->outage->from, 40);
  EXPECT_EQ(defaults.options->outage->to, 70);
  EXPECT_FALSE(defaults.options->trip);

  // Every option given at once. The outage text FROM-TO is split into its two percent bounds, so
  // "35-90" gives from 35 and to 90.
  const auto chosen =
      readDemoOptions({"--track", "a.gpx", "--speed-up", "2.5", "--mode", "passive", "--outage",
                       "35-90", "--trip", "--geojson", "out.json", "--keep"});
  ASSERT_TRUE(chosen.options) << chosen.error;
  EXPECT_EQ(chosen.options->track, "a.gpx");
  EXPECT_EQ(chosen.options->speedUp, 2.5);
  EXPECT_EQ(chosen.options->mode, TarvolinTrackingMode::passive);
  EXPECT_EQ(chosen.options->outage->from, 35);
  EXPECT_EQ(chosen.options->outage->to, 90);
  EXPECT_TRUE(chosen.options->trip);
  EXPECT_EQ(chosen.options->geojson, "out.json");
  EXPECT_TRUE(chosen.options->keep);
  // --no-outage clears the default outage altogether instead of leaving an empty range.
  EXPECT_FALSE(readDemoOptions({"--no-outage"}).options->outage);
  // The default outage of 40 to 70 percent spares 0, 20 and 30 percent and the last fix, so it
  // leaves --trip alone.
  EXPECT_TRUE(readDemoOptions({"--trip"}).options);  // the default outage leaves the trip alone
  // The trip clash is judged on the outage that stands after all arguments are read: 0-100 alone
  // would be refused with --trip, but a later --no-outage removes it.
  EXPECT_TRUE(readDemoOptions({"--trip", "--outage", "0-100", "--no-outage"}).options);
  // Help wins wherever it stands, also after what would be an error.
  for (const Arguments& arguments : std::vector<Arguments>{{"--speed-up", "1", "--help"},
                                                           {"--bogus", "--help"},
                                                           {"--speed-up", "0", "-h"},
                                                           {"--track", "--help"}}) {
    // These cases have help set even where an unknown option, a zero speed-up or a missing value
    // would otherwise make an error.
    EXPECT_TRUE(readDemoOptions(arguments).help) << arguments.front();
  }

  // Each refused command line comes with the exact error text expected. In the trip cases, 0-10
  // covers 0%, 25-31 covers 30%, and 80-100 covers the last fix.
  const struct {
    Arguments arguments;
    std::string error;
  } refused[] = {
      {{"--speed-up", "0"}, "not a positive number: 0"},
      {{"--speed-up", "fast"}, "not a positive number: fast"},
      {{"--mode", "balanced"}, "not a tracking mode: balanced"},
      {{"--outage", "70-40"}, "not FROM-TO in percent, FROM < TO: 70-40"},
      {{"--outage", "40-101"}, "not FROM-TO in percent, FROM < TO: 40-101"},
      {{"--outage", "40"}, "not FROM-TO in percent, FROM < TO: 40"},
      {{"--track"}, "--track needs a value"},
      {{"--trip", "--settle-limit"}, "--settle-limit needs a value"},
      {{"--loud", "yes"}, "unknown option --loud"},
      {{"--trip", "--bogus"}, "unknown option --bogus"},
      {{"track.gpx"}, "unknown option track.gpx"},
      {{"--trip", "--outage", "0-10"},
       "--trip needs the network at 0%, 20%, 30% and the last fix; the outage 0-10 takes it "
       "away at one of them"},
      {{"--trip", "--outage", "25-31"},
       "--trip needs the network at 0%, 20%, 30% and the last fix; the outage 25-31 takes it "
       "away at one of them"},
      {{"--trip", "--outage", "80-100"},
       "--trip needs the network at 0%, 20%, 30% and the last fix; the outage 80-100 takes it "
       "away at one of them"},
  };
  // A refusal must leave options empty and give exactly the listed reason.
  for (const auto& c : refused) {
    const auto outcome = readDemoOptions(c.arguments);
    EXPECT_FALSE(outcome.options) << c.error;
    EXPECT_EQ(outcome.error, c.error);
  }
}

// scripts/demo checks the options against the table of the usage text before it builds the
// program: the table must be the one the program reads.
TEST(DemoOptionsTest, TheUsageTextListsEachOptionAsTheProgramReadsIt) {
  std::istringstream usage(demoUsage());
  // Matches a usage line of two spaces and an option name, optionally followed by an upper-case
  // placeholder. The placeholder marks an option that takes a value.
  const std::regex option(R"(^  (--[a-z-]+)( [A-Z][A-Z-]*)?( .*|$))");
  int options = 0;
  for (std::string line; std::getline(usage, line);) {
    std::smatch match;
    // Lines that are not option rows are skipped, and so is --help.
    if (!std::regex_match(line, match, option) || match[1] == "--help") continue;
    ++options;
    const std::string flag = match[1];
    // Given alone, an option with a placeholder must be refused as needing a value, and one
    // without must read with no error. This ties the usage table to the parser.
    const auto outcome = readDemoOptions({flag});
    EXPECT_EQ(outcome.error, match[2].matched ? flag + " needs a value" : "") << line;
    if (flag == "--mode") {
      for (auto mode : {TarvolinTrackingMode::active, TarvolinTrackingMode::reactive,
                        TarvolinTrackingMode::passive, TarvolinTrackingMode::custom}) {
        // The --mode row must name each of the four tracking modes as modeName spells them.
        EXPECT_NE(line.find(" " + modeName(mode)), std::string::npos) << line;
      }
    }
  }
  // This keeps the test from passing when the pattern matches no line of the usage at all.
  EXPECT_GT(options, 0);
}

// outageFixes turns the percent bounds into fix indices for a track of total fixes. The expected
// values match rounding total*percent/100 down: 40-70 of 300 gives 120 and 210, and 40-70 of 2
// gives 0 and 1. When both ends land on the same fix, as 40-45 of 10 does with 4 and 4, there is
// no outage.
TEST(DemoOptionsTest, TheOutageFallsOnFixesOfTheTrackOrNotAtAllWhenItIsTooShort) {
  const struct {
    std::optional<DemoOptions::Outage> outage;
    std::size_t total;
    std::optional<std::pair<std::size_t, std::size_t>> fixes;
  } cases[] = {
      {DemoOptions::Outage{40, 70}, 300, std::pair<std::size_t, std::size_t>{120, 210}},
      {DemoOptions::Outage{30, 60}, 40, std::pair<std::size_t, std::size_t>{12, 24}},
      {DemoOptions::Outage{40, 70}, 2, std::pair<std::size_t, std::size_t>{0, 1}},
      {DemoOptions::Outage{0, 100}, 1, std::pair<std::size_t, std::size_t>{0, 1}},
      {DemoOptions::Outage{40, 70}, 1, std::nullopt},  // both ends on the only fix
      {DemoOptions::Outage{40, 45}, 10, std::nullopt},
      {DemoOptions::Outage{40, 70}, 0, std::nullopt},
      {std::nullopt, 300, std::nullopt},
  };
  for (const auto& c : cases) {
    DemoOptions options;
    options.outage = c.outage;
    const auto fixes = outageFixes(options, c.total);
    SCOPED_TRACE(c.total);
    // The test stops here on a mismatch, so fixes is dereferenced below only when both sides have
    // a value.
    ASSERT_EQ(fixes.has_value(), c.fixes.has_value());
    if (!fixes) continue;
    EXPECT_EQ(fixes->away, c.fixes->first);
    EXPECT_EQ(fixes->back, c.fixes->second);
  }
}

// optionsProblem judges each named file by reading it or its metadata, without starting anything.
// It returns an empty string when all are fit.
TEST(DemoOptionsTest, TheFilesTheOptionsNameAreFoundUnfitByLookingAtThemAlone) {
  ScratchFolder folder("tarvolin-demo-files");
  // Writes text to a file in the scratch folder and returns its path, for use as a case's input.
  const auto write = [&](const std::string& name, const std::string& text) {
    const auto path = folder.path() / name;
    std::ofstream(path) << text;
    return path;
  };
  const auto good = folder.path() / "good.gpx";
  // A readable GPX track of 3 fixes 100 m apart, used as the fit track. It also serves as an unfit
  // deployment and as an unfit program to start.
  ASSERT_TRUE(writeStraightDrive(good, 3, 100.0));
  const auto missing = folder.path() / "missing.gpx";
  // Well-formed GPX whose single segment holds no track points.
  const auto empty = write("empty.gpx", "<gpx version=\"1.1\"><trk><trkseg></trkseg></trk></gpx>");
  const auto script = write("script.sh", "#!/bin/sh\n");
  // A deployment object with each key the demo reads. Its values only need to be present for this
  // check.
  const auto deployment = write(
      "deployment.json",
      R"({"productionBaseUrl":"http://127.0.0.1:1","iotEndpoint":"http://127.0.0.1:2/",)"
      R"("publishKey":"pk","brokerTcpPort":"3","observerUserName":"o","observerPassword":"p"})");
  const auto notes = write("notes.txt", "shopping: milk, bread\n");
  // Gives the owner execute permission, so that the script passes as a devserver while good.gpx,
  // which lacks it, is refused.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto f = folder.path().string();
  // Builds DemoOptions from its defaults and lets the lambda change only the fields a case needs.
  const auto options = [](std::function<void(DemoOptions&)> choose) {
    DemoOptions chosen;
    choose(chosen);
    return chosen;
  };
  const struct {
    DemoOptions options;
    // Only the start is compared, since the parser's own wording for notes.txt and the broken GPX
    // follows the prefix.
    std::string problem;  // the start of it; empty: none
  } cases[] = {
      {options([](auto&) {}), ""},  // the sample drive, a backend of its own
      {options([&](auto& o) {
         // All four file options pointing at fit files at once.
         o.track = good;
         o.deployment = deployment;
         o.devserver = script;
         o.geojson = folder.path() / "route.geojson";
       }),
       ""},
      {options([&](auto& o) { o.geojson = "/dev/stdout"; }), ""},
      {options([&](auto& o) { o.track = missing; }),
       "not a track to replay: " + missing.string() + ": cannot read: it does not exist"},
      {options([&](auto& o) { o.track = folder.path(); }),
       "not a track to replay: " + f + ": cannot read: it is a folder"},
      {options([&](auto& o) { o.track = "/dev/null"; }),
       "not a track to replay: /dev/null: cannot read: it is not a regular file"},
      {options([&](auto& o) { o.track = notes; }), "not a track to replay: "},
      {options([&](auto& o) { o.track = empty; }),
       "not a track to replay: " + empty.string() + ": no track points"},
      {options([&](auto& o) { o.track = write("broken.gpx", "<gpx><trk><trkpt lat=\"1\""); }),
       "not a track to replay: "},
      {options([&](auto& o) { o.deployment = missing; }),
       "not a deployment file: " + missing.string() + ": cannot read: it does not exist"},
      // What the file holds is checked too: a file the demo could not use is the user's error.
      {options([&](auto& o) { o.deployment = notes; }),
       "not a deployment file: " + notes.string() + ": not a JSON object"},
      {options([&](auto& o) { o.deployment = good; }),
       "not a deployment file: " + good.string() + ": not a JSON object"},
      {options([&](auto& o) {
         // A JSON object with only one key; the expected message names "iotEndpoint" as the absent
         // key.
         o.deployment = write("partial.json", R"({"productionBaseUrl":"http://127.0.0.1:1"})");
       }),
       "not a deployment file: " + f + "/partial.json: lacks \"iotEndpoint\""},
      {options([&](auto& o) { o.devserver = good; }),
       "not a program to start: " + good.string() + ": cannot run: no permission to run it"},
      {options([&](auto& o) { o.geojson = folder.path(); }),
       "no place for the GeoJSON: " + f + ": cannot write: it is a folder"},
      {options([&](auto& o) { o.geojson = missing / "route.geojson"; }),
       "no place for the GeoJSON: " + (missing / "route.geojson").string() +
           ": cannot write: its folder " + missing.string() + " does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    // Each case is checked on its own, with a fresh options value.
    const std::string problem = optionsProblem(c.options);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_TRUE(problem.starts_with(c.problem)) << problem;
      // The message must carry something beyond a bare prefix, so a reason follows even where only
      // the start is matched.
      EXPECT_GT(problem.size(), std::string("not a track to replay: ").size()) << problem;
    }
  }
}

// positionIn accepts only a JSON object with a non-empty string location_id and numeric latitude
// and longitude. The rejected texts are a status report, an empty or numeric id, a string
// latitude, an array, truncated JSON, bytes that are not JSON, and empty text.
TEST(BrokerObserverTest, OnlyAMessageWithAnIdAndACoordinateIsAPosition) {
  const auto position = BrokerObserver::positionIn(
      R"({"location_id":"a1","latitude":48.1,"longitude":11.5,"recorded_at":"2026-05-01T10:00:00.000Z"})");
  ASSERT_TRUE(position);
  EXPECT_EQ(position->locationId, "a1");
  EXPECT_EQ(position->latitude, 48.1);
  EXPECT_EQ(position->longitude, 11.5);
  EXPECT_EQ(position->recordedAt, "2026-05-01T10:00:00.000Z");
  for (const char* text : {R"({"location_id":"a1","gps_status":false})",        // a status report
                           R"({"location_id":"","latitude":1,"longitude":2})",  // no id
                           R"({"location_id":7,"latitude":1,"longitude":2})",   // not a text
                           R"({"location_id":"a1","latitude":"1","longitude":2})",
                           R"([{"location_id":"a1","latitude":1,"longitude":2}])",
                           "{\"location_id\":\"a1\",\"latitude\":1,", "\xff\xfe", ""}) {
    EXPECT_FALSE(BrokerObserver::positionIn(text)) << text;
  }
  // Nested far deeper than any message: refused before a document is built.
  const std::string deep = R"({"location_id":"a1","latitude":1,"longitude":2,"x":)" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_FALSE(BrokerObserver::positionIn(deep));
}

// Seven positions are accepted but only six ids get steps, so the seventh counts as accepted with
// no id. Traced through the check: once means live and replayed; stillQueued means waiting;
// duplicates means twice and repeat; lost means lost and the id-less one; foreign means stranger.
TEST(DeliveryLedgerTest, EachAcceptedPositionIsSortedIntoWhatBecameOfIt) {
  DeliveryLedger ledger;
  // The id also serves as the recorded time, since only identity matters in this test.
  const auto deliver = [&](const std::string& id) { ledger.delivered({id, 48.0, 11.0, id}); };
  // once live; once from the queue; still queued; lost; delivered twice; delivered once and
  // still queued (a repeat will follow); never accepted; accepted with no id at all.
  for (int i = 0; i < 7; ++i) ledger.accepted();
  ledger.step(DeliveryStep::Published, "live");
  ledger.step(DeliveryStep::Acknowledged, "live");
  deliver("live");
  ledger.step(DeliveryStep::Queued, "replayed");
  ledger.step(DeliveryStep::Replayed, "replayed");
  deliver("replayed");
  ledger.step(DeliveryStep::Queued, "waiting");
  ledger.step(DeliveryStep::Published, "lost");
  ledger.step(DeliveryStep::Published, "twice");
  ledger.step(DeliveryStep::Queued, "twice");
  ledger.step(DeliveryStep::Replayed, "twice");
  deliver("twice");
  deliver("twice");
  ledger.step(DeliveryStep::Queued, "repeat");
  deliver("repeat");
  deliver("stranger");

  // check is given the ids still in the client's queue, which decides between still queued and
  // delivered-and-queued.
  const auto check = ledger.check({"waiting", "repeat"});
  EXPECT_EQ(check.once, 2u);
  EXPECT_EQ(check.stillQueued, 1u);
  EXPECT_EQ(check.duplicates, 2u);
  EXPECT_EQ(check.lost, 2u);  // "lost", and the position without an id
  EXPECT_EQ(check.foreign, 1u);
  EXPECT_FALSE(check.passed());

  // published is live, lost and twice (3); queued is replayed, waiting, twice and repeat (4).
  // queuedNow is 4 queued minus 2 replayed. inFlight is lost alone, as published, never
  // acknowledged and never queued. delivered counts each delivery, so twice counts two and
  // stranger counts one.
  const auto counts = ledger.counts();
  EXPECT_EQ(counts.accepted, 7u);
  EXPECT_EQ(counts.published, 3u);
  EXPECT_EQ(counts.acknowledged, 1u);
  EXPECT_EQ(counts.queued, 4u);
  EXPECT_EQ(counts.replayed, 2u);
  EXPECT_EQ(counts.queuedNow, 2u);
  EXPECT_EQ(counts.inFlight, 1u);
  EXPECT_EQ(counts.delivered, 6u);
  EXPECT_FALSE(ledger.settled());
}

// settled stays false while a position is in flight, acknowledged but unseen, accepted but not
// handed on, or queued.
TEST(DeliveryLedgerTest, ARunIsSettledOnceNothingIsOnItsWayAndItPasses) {
  DeliveryLedger ledger;
  ledger.accepted();
  ledger.accepted();
  ledger.step(DeliveryStep::Published, "a");
  EXPECT_FALSE(ledger.settled());  // in flight
  ledger.step(DeliveryStep::Acknowledged, "a");
  EXPECT_FALSE(ledger.settled());  // acknowledged, not yet seen on the broker
  ledger.delivered({"a", 1, 2, "t1"});
  EXPECT_FALSE(ledger.settled());  // "b" accepted, not yet handed on
  ledger.step(DeliveryStep::Queued, "b");
  EXPECT_FALSE(ledger.settled());  // queued
  // A position the client still holds in its queue passes the check without being delivered.
  EXPECT_TRUE(ledger.check({"b"}).passed());
  ledger.step(DeliveryStep::Replayed, "b");
  // b's recorded time "t0" comes before a's "t1", although b arrives after it.
  ledger.delivered({"b", 3, 4, "t0"});
  EXPECT_TRUE(ledger.settled());
  // With no ids left in the queue, both positions count as delivered once.
  const auto check = ledger.check({});
  EXPECT_EQ(check.once, 2u);
  EXPECT_TRUE(check.passed());

  // The route follows the times the positions were taken, not their arrival.
  const auto route = deliveredRoute(ledger.deliveries(), ledger.queuedIds());
  const auto& features = route.at("features");
  ASSERT_EQ(features.size(), 3u);
  EXPECT_EQ(features[0].at("geometry").at("coordinates"), nlohmann::json::parse("[[4,3],[2,1]]"));
  EXPECT_EQ(features[1].at("properties").at("location_id"), "b");
  EXPECT_EQ(features[1].at("properties").at("queued"), true);
  EXPECT_EQ(features[2].at("properties").at("queued"), false);
}

}  // namespace
}  // namespace tarvolin::demo
