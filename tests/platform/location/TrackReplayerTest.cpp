/*
 * Tests that recorded tracks are read from GPX and CSV text or files and replayed through a
 * simulated location service. RecordedTrack turns text into points, each a fix plus a `timed`
 * flag, or into an error with no points. TrackReplayer takes a service and those points and feeds
 * them on the virtual loop: timed points keep their recorded gaps from the first point, untimed
 * ones come a fixed interval apart. The fixture authorizes its own service and starts one manager
 * whose delegate records each fix with its arrival time, so only advancing the loop makes fixes
 * arrive. The free RecordedTrack tests cover parse errors, XML meaning and which files `load` will
 * read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/location/RecordedTrack.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/location/TrackReplayer.hpp"
#include "platform/storage/Files.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::platform {
namespace {

using namespace std::chrono_literals;

// Three points that test the reader's edges: `lon` before `lat`, single-quoted attributes, a
// commented-out point that must not count, a time with a +02:00 offset, speed and course in a
// foreign-namespace extension, and a metadata time that belongs to no point.
constexpr const char* kGpx = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"
     xmlns:ext="http://example.org/ext">
  <metadata><time>2020-01-01T00:00:00Z</time></metadata>
  <trk><name>Morning <![CDATA[ride]]></name>
    <trkseg>
      <trkpt lon="13.4050" lat="52.5200"><ele>34.5</ele><time>2026-05-01T10:00:00Z</time></trkpt>
      <!-- <trkpt lat="1" lon="1"><time>2026-05-01T10:00:01Z</time></trkpt> -->
      <trkpt lat='52.5210' lon='13.4060'>
        <time>2026-05-01T12:00:05.250+02:00</time>
        <extensions><ext:speed>4.5</ext:speed><ext:course>45</ext:course></extensions>
      </trkpt>
      <trkpt lat="52.5230" lon="13.4080"><time>2026-05-01T10:00:12.250Z</time></trkpt>
    </trkseg>
  </trk>
</gpx>
)";

// Keeps what reaches one updating manager, with the loop time it arrived at.
struct Replayed : LocationManagerDelegate {
  // The arrival time is the environment clock's now, which under the virtual loop is loop time, so
  // comparing it with an expected offset checks the replayer's scheduling exactly.
  void didUpdateLocations(LocationManager&, const std::vector<LocationPtr>& fixes) override {
    for (const auto& fix : fixes)
      received.emplace_back(*fix, Environment::current().clock()->now());
  }
  // In delivery order; a test's expected indices depend on that order.
  std::vector<std::pair<Location, Date>> received;
};

// Each test gets its own service and manager, made as members before SetUp runs, so replays here
// reach only this fixture's receiver.
class TrackReplayerTest : public ::testing::Test {
 protected:
  // The manager gets its delegate and is started before any test starts a replayer, so the first
  // fix of a replay already has a receiver.
  void SetUp() override {
    loop = testing::installVirtualLoop();
    service->setAuthorization(AuthorizationStatus::AuthorizedAlways);
    manager->setDelegate(&receiver);
    manager->startUpdatingLocation();
  }

  std::shared_ptr<testing::VirtualLoop> loop;
  // A service of its own rather than the environment's, so nothing else in the process receives
  // these fixes.
  std::shared_ptr<SimulatedLocationService> service = std::make_shared<SimulatedLocationService>();
  std::shared_ptr<LocationManager> manager = service->makeManager();
  Replayed receiver;
};

TEST_F(TrackReplayerTest, GpxReplaysInOrderWithRestampedTimes) {
  const auto track = RecordedTrack::fromGpx(kGpx);
  ASSERT_TRUE(track.ok()) << track.error();
  ASSERT_EQ(track.points().size(), 3u);
  const auto& second = track.points()[1].fix;
  // 12:00:05.250 at +02:00 is 10:00:05.250 in UTC: the offset is applied, not dropped.
  EXPECT_EQ(iso8601(second.timestamp()), "2026-05-01T10:00:05.250Z");
  EXPECT_EQ(second.speed(), 4.5);
  EXPECT_EQ(second.course(), 45.0);
  // A point without `<ele>` gets altitude 0 and vertical accuracy -1; the first point, which has
  // one, keeps its 34.5.
  EXPECT_EQ(second.altitude(), 0.0);
  EXPECT_EQ(second.verticalAccuracy(), -1.0);
  EXPECT_EQ(track.points()[0].fix.altitude(), 34.5);
  EXPECT_EQ(track.points()[0].fix.horizontalAccuracy(), RecordedTrack::kDefaultHorizontalAccuracy);

  const Date start = loop->now();
  TrackReplayer replayer(service, track.points());
  replayer.start();
  // Nothing is delivered from inside `start`; the first fix is due at once but waits for the loop
  // to run.
  EXPECT_TRUE(receiver.received.empty());  // fed on the loop, not inside start
  loop->advanceBy(20s);
  ASSERT_EQ(receiver.received.size(), 3u);
  // Offsets from the first point: 10:00:05.250 − 10:00:00 = 5250 ms and 10:00:12.250 − 10:00:00 =
  // 12250 ms.
  const Date expected[] = {start, start + 5250ms, start + 12250ms};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& [fix, arrived] = receiver.received[i];
    EXPECT_EQ(fix.coordinate(), track.points()[i].fix.coordinate()) << i;
    // Timestamps are rewritten to the delivery time, not left at the recorded times.
    EXPECT_EQ(fix.timestamp(), expected[i]) << i;
    EXPECT_EQ(arrived, expected[i]) << i;
  }
  EXPECT_EQ(receiver.received[1].first.speed(), 4.5);
  EXPECT_FALSE(replayer.isRunning());
  EXPECT_EQ(replayer.fedCount(), 3u);
  // Once the last fix is fed the replayer leaves no timer behind.
  EXPECT_EQ(loop->activeTimers(), 0u);
}

TEST_F(TrackReplayerTest, UntimedPointsUseTheIntervalAndStopHolds) {
  // Without a header the columns are read by position with time first, so this line is not taken
  // as latitude and longitude, and the track is refused.
  const auto track = RecordedTrack::fromCsv("52.0,13.0\n");  // no header: time comes first
  EXPECT_FALSE(track.ok());
  // A semicolon separator, a `#` comment line and a blank line: the comment and blank line are
  // skipped, leaving four untimed points.
  const auto csv = RecordedTrack::fromCsv(
      "lat;lon\n52.0000;13.0\n52.0010;13.0\n# paused\n\n52.0020;13.0\n52.0030;13.0\n");
  ASSERT_TRUE(csv.ok()) << csv.error();
  TrackReplayer replayer(service, csv.points(), 2s);
  replayer.start();
  // With a 2 s interval, fixes arrive at 0 s and 2 s; the third would be due at 4 s.
  loop->advanceBy(3s);
  EXPECT_EQ(receiver.received.size(), 2u);
  replayer.stop();
  loop->advanceBy(10s);
  EXPECT_EQ(receiver.received.size(), 2u);
  EXPECT_FALSE(replayer.isRunning());

  // A restart begins again at the first point, and `fedCount` counts only this run.
  replayer.start();  // from the first point again
  EXPECT_TRUE(replayer.isRunning());
  loop->advanceBy(10s);
  // Two from the stopped run plus all four points: fixes at 0, 2, 4 and 6 s fall within the 10 s.
  ASSERT_EQ(receiver.received.size(), 6u);
  // Index 2 is the first fix of the second run.
  EXPECT_EQ(receiver.received[2].first.coordinate(), csv.points()[0].fix.coordinate());
  EXPECT_EQ(replayer.fedCount(), 4u);

  // A replayer that goes away takes its pending timer with it.
  {
    TrackReplayer gone(service, csv.points(), 2s);
    gone.start();
    // Only the first fix, due at once, is delivered before `gone` is destroyed, taking the total
    // to seven.
    loop->runUntilIdle();
  }
  loop->advanceBy(10s);
  EXPECT_EQ(receiver.received.size(), 7u);
}

// Times centuries apart read as they are; the replay waits for the second one as long as any
// timer can, instead of a gap wrapped around to some other length.
TEST_F(TrackReplayerTest, GapsOfCenturiesAreWaitedOut) {
  const auto csv = RecordedTrack::fromCsv(
      "time,lat,lon\n1700-01-01T00:00:00Z,52.0,13.0\n2250-01-01T00:00:00Z,52.1,13.0\n");
  ASSERT_TRUE(csv.ok()) << csv.error();
  EXPECT_EQ(iso8601(csv.points()[0].fix.timestamp()), "1700-01-01T00:00:00.000Z");
  EXPECT_EQ(iso8601(csv.points()[1].fix.timestamp()), "2250-01-01T00:00:00.000Z");
  TrackReplayer replayer(service, csv.points());
  replayer.start();
  // Ten years of loop time is far short of the 550-year gap, so only the first fix has arrived and
  // the replayer is still waiting for the second.
  loop->advanceBy(std::chrono::years(10));
  EXPECT_EQ(receiver.received.size(), 1u);
  EXPECT_TRUE(replayer.isRunning());
}

TEST(RecordedTrack, CsvWithHeaderOrHeaderless) {
  // Header names are matched in any case and order, `horizontal_accuracy` included, an unknown
  // `notes` column is ignored, and CRLF line ends are accepted.
  const auto named = RecordedTrack::fromCsv(
      "Longitude,Latitude,Timestamp,Speed,horizontal_accuracy,notes\r\n"
      "13.4,52.5,1767225600.5,3.0,12,first\r\n"
      "13.5,52.6,2026-01-01T00:00:02Z,,,\r\n");
  ASSERT_TRUE(named.ok()) << named.error();
  ASSERT_EQ(named.points().size(), 2u);
  const auto& first = named.points()[0];
  EXPECT_EQ(first.fix.coordinate(), (LocationCoordinate2D{52.5, 13.4}));
  // A number in the time column is seconds since the epoch: 1767225600.5 is
  // 2026-01-01T00:00:00.500Z.
  EXPECT_EQ(iso8601(first.fix.timestamp()), "2026-01-01T00:00:00.500Z");
  EXPECT_EQ(first.fix.speed(), 3.0);
  EXPECT_EQ(first.fix.horizontalAccuracy(), 12.0);
  // Empty fields take the defaults: speed -1 and horizontal accuracy 5.
  EXPECT_EQ(named.points()[1].fix.speed(), -1.0);
  EXPECT_EQ(named.points()[1].fix.horizontalAccuracy(), 5.0);

  // Positional columns are time, latitude, longitude, altitude, horizontal and vertical accuracy,
  // speed and course; a space between date and time is accepted and read as UTC. The second row's
  // empty time makes it untimed.
  const auto positional =
      RecordedTrack::fromCsv("2026-01-01 00:00:00,52.5,13.4,40,8,3,1.5,90\n,52.6,13.5\n");
  ASSERT_TRUE(positional.ok()) << positional.error();
  const auto& fix = positional.points()[0].fix;
  // Location's arguments run altitude, horizontal and vertical accuracy, course, speed, so course
  // 90 and speed 1.5 appear here in the opposite order to the CSV.
  EXPECT_EQ(fix,
            Location({52.5, 13.4}, 40, 8, 3, 90, 1.5, Date(std::chrono::seconds(1'767'225'600))));
  EXPECT_TRUE(positional.points()[0].timed);
  EXPECT_FALSE(positional.points()[1].timed);
}

TEST(RecordedTrack, BadInputGivesAClearError) {
  const auto gpx = [](const std::string& points) {
    return "<gpx version=\"1.1\"><trk><trkseg>\n" + points + "\n</trkseg></trk></gpx>";
  };
  struct Case {
    const char* name;
    RecordedTrack track;
    const char* error;
  };
  // Dates that do not exist are "not a time"; times outside 1677–2262 are "out of range" rather
  // than wrapped; a time earlier than the one before it is refused with both times in UTC form;
  // XML errors carry the parser's reason and line.
  const Case cases[] = {
      {"empty", RecordedTrack::fromGpx(""), "not a GPX document"},
      {"other XML", RecordedTrack::fromGpx("<kml><trkpt lat=\"1\" lon=\"2\"/></kml>"),
       "not a GPX document"},
      {"no points", RecordedTrack::fromGpx(gpx("")), "no track points"},
      {"no longitude", RecordedTrack::fromGpx(gpx("<trkpt lat=\"1\"></trkpt>")),
       "line 2: track point: a latitude and a longitude are needed"},
      {"bad number", RecordedTrack::fromGpx(gpx("<trkpt lat=\"1x\" lon=\"2\"/>")),
       "line 2: track point: latitude \"1x\" is not a number"},
      {"out of range", RecordedTrack::fromGpx(gpx("<trkpt lat=\"91\" lon=\"2\"/>")),
       "line 2: track point: coordinate 91, 2 is out of range"},
      {"bad time",
       RecordedTrack::fromGpx(gpx("<trkpt lat=\"1\" lon=\"2\"><time>2026-02-30T00:00:00Z</time>"
                                  "</trkpt>")),
       "line 2: track point: time \"2026-02-30T00:00:00Z\" is not a time"},
      {"time past 2262",
       RecordedTrack::fromGpx(gpx("<trkpt lat=\"1\" lon=\"2\"><time>2300-01-01T00:00:00Z</time>"
                                  "</trkpt>")),
       "line 2: track point: time \"2300-01-01T00:00:00Z\" is out of range"},
      {"CSV time before 1677", RecordedTrack::fromCsv("1600-01-01T00:00:00Z,1,2\n"),
       "line 1: time \"1600-01-01T00:00:00Z\" is out of range"},
      {"CSV seconds past 2262", RecordedTrack::fromCsv("1e10,1,2\n"),
       "line 1: time \"1e10\" is out of range"},
      {"backwards",
       RecordedTrack::fromGpx(
           gpx("<trkpt lat=\"1\" lon=\"2\"><time>2026-01-01T00:00:05Z</time></trkpt>\n"
               "<trkpt lat=\"1\" lon=\"2\"><time>2026-01-01T00:00:04Z</time></trkpt>")),
       "line 3: track point: time 2026-01-01T00:00:04.000Z goes backwards"},
      {"bad attributes", RecordedTrack::fromGpx(gpx("<trkpt lat=1 lon=\"2\"/>")),
       "line 2: not well-formed (invalid token)"},
      {"unterminated tag", RecordedTrack::fromGpx("<gpx>\n<trkpt lat=\"1\" lon=\"2\""),
       "line 2: unclosed token"},
      {"unterminated comment", RecordedTrack::fromGpx("<gpx>\n<!-- <trkpt"),
       "line 2: unclosed token"},
      {"unclosed point", RecordedTrack::fromGpx("<gpx>\n<trkpt lat=\"1\" lon=\"2\">"),
       "line 2: track point is not closed"},
      {"nested point",
       RecordedTrack::fromGpx(gpx("<trkpt lat=\"1\" lon=\"2\"><trkpt lat=\"1\" lon=\"2\"/>")),
       "line 2: track point inside a track point"},
      {"empty CSV", RecordedTrack::fromCsv("# nothing\n\n"), "no track points"},
      {"CSV header", RecordedTrack::fromCsv("time,lat,alt\n"),
       "line 1: the header names no latitude or no longitude"},
      {"CSV number", RecordedTrack::fromCsv("lat,lon,speed\n1,2,3\n1,2,fast\n"),
       "line 3: speed \"fast\" is not a number"},
      {"CSV time", RecordedTrack::fromCsv("yesterday,1,2\n"),
       "line 1: time \"yesterday\" is not a time"},
      {"CSV infinity", RecordedTrack::fromCsv("lat,lon\ninf,2\n"),
       "line 2: latitude \"inf\" is not a number"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.track.ok()) << c.name;
    EXPECT_EQ(c.track.error(), c.error) << c.name;
    // A failed read keeps no points from before the failure.
    EXPECT_TRUE(c.track.points().empty()) << c.name;
  }

  // Every cut of a good file reads or fails, never crashes.
  const std::string text = kGpx;
  // Each prefix of a good file, from empty to whole, must give a result in which success and
  // having points go together.
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const auto cut = RecordedTrack::fromGpx(std::string_view(text).substr(0, length));
    EXPECT_EQ(cut.ok(), !cut.points().empty());
  }
}

// The reader is an XML parser: entities, character references, CDATA, comments, doctypes and
// namespaces mean what XML says they mean.
TEST(RecordedTrack, GpxIsReadAsXml) {
  struct Case {
    const char* name;
    std::string document;
    double latitude, altitude;  // of the only point
    const char* time;
  };
  // A point whose latitude, altitude and lack of time the checks below expect when a case reuses
  // it.
  const char* const point = R"(<trkpt lat="52.5" lon="13.4"><ele>34</ele></trkpt>)";
  // References are resolved before a number or time is read, CDATA is text but a point inside it
  // or inside a comment is not a point, a doctype entity expands, a prefixed GPX namespace counts
  // as GPX, a prefixed `lat` or `lon` is not GPX's, and a declared Latin-1 encoding is honoured.
  const Case cases[] = {
      {"character references and entities",
       R"(<gpx><trkpt lat="5&#50;.5" lon="13.4"><ele>3&#x34;</ele>)"
       R"(<time>2026-05-01T10:00:00Z&#x20;</time><name>&lt;&amp;&gt;</name></trkpt></gpx>)",
       52.5, 34, "2026-05-01T10:00:00.000Z"},
      {"CDATA and comments inside a field",
       R"(<gpx><trkpt lat="52.5" lon="13.4"><ele><![CDATA[3]]><!-- x -->4</ele>)"
       R"(<time><![CDATA[2026-05-01T10:00:00Z]]></time></trkpt></gpx>)",
       52.5, 34, "2026-05-01T10:00:00.000Z"},
      {"a point in a comment or CDATA is no point",
       std::string(R"(<gpx><!-- <trkpt lat="1" lon="1"/> --><desc><![CDATA[<trkpt lat="1" )") +
           R"(lon="1"/>]]></desc>)" + point + "</gpx>",
       52.5, 34, nullptr},
      {"internal entity from the doctype",
       std::string(R"(<!DOCTYPE gpx [<!ENTITY height "34"> <!-- > -->]>)") +
           R"(<gpx><trkpt lat="52.5" lon="13.4"><ele>&height;</ele></trkpt></gpx>)",
       52.5, 34, nullptr},
      {"GPX namespace with a prefix",
       std::string(R"(<g:gpx xmlns:g="http://www.topografix.com/GPX/1/1"><g:trk><g:trkseg>)") +
           R"(<g:trkpt lat="52.5" lon="13.4"><g:ele>34</g:ele></g:trkpt></g:trkseg></g:trk>)" +
           "</g:gpx>",
       52.5, 34, nullptr},
      {"a namespaced attribute is not GPX's",
       std::string(R"(<gpx xmlns:x="urn:x"><trkpt x:lat="1" lat="52.5" lon="13.4" x:lon="2">)") +
           "<ele>34</ele></trkpt></gpx>",
       52.5, 34, nullptr},
      {"Latin-1 document",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx><name>K\xF6ln</name>" +
           std::string(point) + "</gpx>",
       52.5, 34, nullptr},
  };
  for (const auto& c : cases) {
    const auto track = RecordedTrack::fromGpx(c.document);
    ASSERT_TRUE(track.ok()) << c.name << ": " << track.error();
    ASSERT_EQ(track.points().size(), 1u) << c.name;
    const auto& fix = track.points()[0].fix;
    EXPECT_EQ(fix.coordinate(), (LocationCoordinate2D{c.latitude, 13.4})) << c.name;
    EXPECT_EQ(fix.altitude(), c.altitude) << c.name;
    if (c.time) {
      EXPECT_EQ(iso8601(fix.timestamp()), c.time) << c.name;
    }
    // `timed` is set exactly when the point had a `<time>`.
    EXPECT_EQ(track.points()[0].timed, c.time != nullptr) << c.name;
  }

  // Malformed XML is refused with the parser's reason and the line it stopped at.
  const std::pair<std::string, std::string> refused[] = {
      {"<gpx>\n<x:trkpt lat=\"1\" lon=\"2\"/></gpx>", "line 2: unbound prefix"},
      {"<gpx>\n<trkpt lat=\"1\" lon=\"2\"></trk></gpx>", "line 2: mismatched tag"},
      {"<gpx>\n\n<ele>&undefined;</ele></gpx>", "line 3: undefined entity"},
      {"<gpx></gpx>\n<gpx></gpx>", "line 2: junk after document element"},
      // Nested entities that would grow to gigabytes are stopped early.
      {"<!DOCTYPE gpx [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
       "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
       "]>\n<gpx><desc>&f;</desc></gpx>",
       "line 9: limit on input amplification factor (from DTD and entities) breached"},
  };
  for (const auto& [document, error] : refused) {
    const auto track = RecordedTrack::fromGpx(document);
    EXPECT_FALSE(track.ok()) << document;
    EXPECT_EQ(track.error(), error) << document;
  }
}

TEST(RecordedTrack, LoadsByExtensionOrContent) {
  const auto root = Environment::current().sandbox()->root();
  // An upper-case `.GPX` extension is read as GPX; the `.txt` file is read as CSV by its content.
  ASSERT_TRUE(writeFileAtomically(root / "route.GPX", kGpx));
  ASSERT_TRUE(writeFileAtomically(root / "route.txt", "lat,lon\n1,2\n"));
  EXPECT_EQ(RecordedTrack::load(root / "route.GPX").points().size(), 3u);
  EXPECT_EQ(RecordedTrack::load(root / "route.txt").points().size(), 1u);
  const auto missing = RecordedTrack::load(root / "none.gpx");
  EXPECT_FALSE(missing.ok());
  // A missing file's error names the full path it tried.
  EXPECT_EQ(missing.error(), "cannot read " + (root / "none.gpx").string());
}

// Nothing but a regular file within the bound is read: a FIFO without a writer, a device that
// never ends or a folder would otherwise hold the caller up, fill its memory or read as nothing.
TEST(RecordedTrack, OnlyARegularFileWithinTheBoundIsRead) {
  const auto root = Environment::current().sandbox()->root();
  const auto fifo = root / "track.fifo";
  // A FIFO with no writer would block an open or read until a writer came.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = root / "tracks.gpx";
  // A folder whose name ends in `.gpx`, so the extension alone does not decide.
  std::filesystem::create_directories(folder);
  // Sparse: one byte over the bound takes no room on the disk.
  const auto large = root / "large.csv";
  ASSERT_TRUE(writeFileAtomically(large, ""));
  // Resizing an empty file makes it sparse, so going one byte past the bound uses no disk space.
  std::filesystem::resize_file(large, RecordedTrack::kMostFileBytes + 1);
  const auto link = root / "link.gpx";
  ASSERT_TRUE(writeFileAtomically(root / "route.gpx", kGpx));
  // A symbolic link to a regular file is followed and read like the file.
  std::filesystem::create_symlink(root / "route.gpx", link);

  const std::pair<std::filesystem::path, std::string> refused[] = {
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {large, "larger than 64 MB"},
  };
  for (const auto& [path, error] : refused) {
    EXPECT_EQ(RecordedTrack::load(path).error(), error) << path;
  }
  EXPECT_EQ(RecordedTrack::load(link).points().size(), 3u);

  // The bound itself is allowed, a byte over it is not.
  ASSERT_TRUE(writeFileAtomically(root / "ten", "0123456789"));
  // Starts at a value other than None to show that a successful read overwrites it.
  FileRefusal refusal = FileRefusal::CannotRead;
  // The bound is inclusive: a 10-byte file reads with a bound of 10 and is refused as TooLarge
  // with 9.
  EXPECT_EQ(readRegularFile(root / "ten", 10, &refusal), "0123456789");
  EXPECT_EQ(refusal, FileRefusal::None);
  EXPECT_EQ(readRegularFile(root / "ten", 9, &refusal), std::nullopt);
  EXPECT_EQ(refusal, FileRefusal::TooLarge);
}

}  // namespace
}  // namespace tarvolin::platform
