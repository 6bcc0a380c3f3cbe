// A recorded route read from a GPX 1.1 file (its track points) or from a simple CSV file, for
// the track replayer. Reading never throws: a file that cannot be used gives an error text that
// names the line, and no points.
//
// GPX: every <trkpt lat=".." lon=".."> in document order, with its optional <ele>, <time> and,
// where a writer adds them, <speed> (m/s) and <course> (degrees). Elements count by their local
// name in any namespace (GPX 1.0, 1.1, none, or an extension's); the lat and lon attributes are
// the ones without a namespace. The document is read as XML (expat, in one linear pass):
// entities, character references, CDATA, comments and namespaces mean what XML says, and
// malformed XML is refused with the parser's reason and line.
//
// CSV: one fix per line, fields split by ',', ';' or a tab (whichever the first line uses);
// blank lines and lines starting with '#' are skipped. A first line naming the columns (time,
// lat or latitude, lon or lng or longitude, ele or alt or altitude, accuracy or
// horizontalAccuracy, verticalAccuracy, speed, course) sets their order; without one the
// columns are time, latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy, speed,
// course, and the later ones may be left out. An empty field is not known.
//
// Times are ISO 8601 ("2026-05-01T10:00:00Z", fractions and offsets allowed; no zone means UTC)
// or, in CSV, Unix seconds, between 1677-09-21 and 2262-04-11 (what a Date holds: a time outside
// is refused, never read as another moment). They must not go backwards. A missing accuracy is
// 5 m horizontally and 10 m vertically (invalid, -1, without an altitude); a missing speed or
// course is invalid.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tarvolin/Location.hpp"

namespace tarvolin::platform {

struct TrackPoint {
  Location fix;        // stamped with the recorded time, or the epoch when it has none
  bool timed = false;  // whether the file gave a time
};

class RecordedTrack {
 public:
  static constexpr double kDefaultHorizontalAccuracy = 5.0;
  static constexpr double kDefaultVerticalAccuracy = 10.0;
  /// The largest file load reads: 64 MB (of 2^20 bytes), some 300,000 GPX points.
  static constexpr std::size_t kMostFileBytes = std::size_t{64} << 20;

  static RecordedTrack fromGpx(std::string_view text);
  static RecordedTrack fromCsv(std::string_view text);
  /// Reads the file: ".gpx" as GPX, ".csv" as CSV, anything else by its first character. Only
  /// a regular file of at most kMostFileBytes is read; anything else fails with "not a regular
  /// file" or "larger than 64 MB".
  static RecordedTrack load(const std::filesystem::path& path);

  bool ok() const { return error_.empty(); }
  /// Why the track could not be read; empty when it was.
  const std::string& error() const { return error_; }
  const std::vector<TrackPoint>& points() const { return points_; }

 private:
  static RecordedTrack failed(std::string error);

  std::vector<TrackPoint> points_;
  std::string error_;
};

}  // namespace tarvolin::platform
