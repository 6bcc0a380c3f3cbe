/*
 * Turns a recorded track, written as GPX or as delimited text, into track points: each is a
 * Location plus a flag for whether its time was given. Both readers collect one fix's field texts
 * into a Fields array and pass it to addPoint. addPoint parses the numbers, checks the coordinate
 * and the time order, then appends the point or returns an error text. The first error ends
 * reading and becomes the track's error, prefixed with its line where one is known. load reads the
 * file and picks the reader by extension, or else by whether the text opens with '<'.
 */
#include "platform/location/RecordedTrack.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>

#include <expat.h>

#include "platform/runtime/Clock.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

// Indexes into Fields. kIgnored equals kColumns, past every field, and marks a header or element
// that feeds none.
enum Column : std::size_t {
  kTime,
  kLatitude,
  kLongitude,
  kAltitude,
  kHorizontalAccuracy,
  kVerticalAccuracy,
  kSpeed,
  kCourse,
  kColumns,
  kIgnored = kColumns,
};

// Used in error texts, indexed by Column.
const char* const kColumnNames[kColumns] = {
    "time",  "latitude", "longitude", "altitude", "horizontal accuracy", "vertical accuracy",
    "speed", "course"};

// The text of one fix's fields, as read from the file; empty is not known.
using Fields = std::array<std::string, kColumns>;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text made only of spaces, tabs and line ends becomes empty.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string quoted(std::string_view text) {
  // Long texts are cut to 40 characters plus an ellipsis, so one bad field cannot flood an error
  // message.
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

std::optional<double> number(std::string_view text) {
  text = trim(text);
  // from_chars accepts no leading plus sign, so one is dropped here: "+4.5" reads as 4.5.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be the number, so "4.5m" fails on its trailing letter. "inf" and
  // "nan", which from_chars accepts, fail the finiteness check.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Reads `count` digits at `pos` as a number; false when they are not all digits.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // No sign is accepted. On failure pos is left where it was.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// A time as read: whether the text is a time at all, and the moment when a date can hold it.
struct ReadTime {
  // False when the text is not a time at all.
  bool isTime = false;
  // Empty while isTime is true when the moment is out of range for a date.
  std::optional<Date> date;
};

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HHMM]"; no zone means UTC.
ReadTime isoTime(std::string_view text) {
  using namespace std::chrono;
  text = trim(text);
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(text, pos, 4, y) || !expect(text, pos, '-') || !digits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, d)) {
    return {};
  }
  // Date and time may be separated by 'T', 't' or a space.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return {};
  }
  ++pos;
  if (!digits(text, pos, 2, h) || !expect(text, pos, ':') || !digits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, s)) {
    return {};
  }
  nanoseconds fraction{0};
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    const std::size_t start = pos;
    // Each fraction digit is worth a tenth of the one before, starting at 100 ms. ".25" gives
    // 200,000,000 + 50,000,000 = 250,000,000 ns; digits past the ninth have scale 0 and add
    // nothing.
    long long scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    // A separator with no digits after it makes the text not a time.
    if (pos == start) return {};
  }
  minutes offset{0};
  if (pos < text.size()) {
    const char zone = text[pos++];
    if (zone == 'Z' || zone == 'z') {
    } else if (zone == '+' || zone == '-') {
      int oh = 0, om = 0;
      if (!digits(text, pos, 2, oh)) return {};
      // The colon is optional and the minutes may be left out, so "+05", "+0530" and "+05:30" are
      // all read.
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (pos < text.size() && !digits(text, pos, 2, om)) return {};
      if (oh > 23 || om > 59) return {};
      offset = hours(oh) + minutes(om);
      if (zone == '-') offset = -offset;
    } else {
      return {};
    }
  }
  // Anything left after the zone makes the whole text not a time.
  if (pos != text.size()) return {};
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  // The calendar check rejects dates such as February 30. A seconds value of 60 is let through.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return {};
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00 UTC.
  return {true, dateFrom(sys_days(date) + hours(h) + minutes(mi) + seconds(s) - offset, fraction)};
}

// An ISO 8601 time, or (where allowed) Unix seconds.
ReadTime recordedTime(std::string_view text, bool unixSeconds) {
  // An ISO time wins. Only text that is not one, and only where allowed, is read as a plain count
  // of Unix seconds.
  if (auto iso = isoTime(text); iso.isTime || !unixSeconds) return iso;
  const auto value = number(text);
  if (!value) return {};
  return {true, dateFromUnixSeconds(*value)};
}

std::string atLine(std::size_t line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

// Makes the fix from its fields and appends it; the error text otherwise.
std::string addPoint(const Fields& fields, bool unixSeconds, std::vector<TrackPoint>& points) {
  std::array<std::optional<double>, kColumns> values;
  // Time is not a number and is skipped here. An empty field stays unknown rather than failing.
  for (std::size_t column = kLatitude; column < kColumns; ++column) {
    if (trim(fields[column]).empty()) continue;
    values[column] = number(fields[column]);
    if (!values[column]) {
      return std::string(kColumnNames[column]) + " " + quoted(trim(fields[column])) +
             " is not a number";
    }
  }
  if (!values[kLatitude] || !values[kLongitude]) return "a latitude and a longitude are needed";
  const LocationCoordinate2D coordinate{*values[kLatitude], *values[kLongitude]};
  if (!LocationCoordinate2DIsValid(coordinate)) {
    return "coordinate " + std::string(trim(fields[kLatitude])) + ", " +
           std::string(trim(fields[kLongitude])) + " is out of range";
  }
  std::optional<Date> time;
  if (!trim(fields[kTime]).empty()) {
    const auto read = recordedTime(fields[kTime], unixSeconds);
    if (!read.isTime) return "time " + quoted(trim(fields[kTime])) + " is not a time";
    if (!read.date) return "time " + quoted(trim(fields[kTime])) + " is out of range";
    time = read.date;
    // Only the latest point that has a time is compared. Untimed points in between are passed
    // over, and an equal time is allowed.
    for (auto earlier = points.rbegin(); earlier != points.rend(); ++earlier) {
      if (!earlier->timed) continue;
      if (*time < earlier->fix.timestamp()) return "time " + iso8601(*time) + " goes backwards";
      break;
    }
  }
  // Vertical accuracy gets its default only when an altitude was given; otherwise it stays -1, as
  // do a missing course and speed.
  const bool hasAltitude = values[kAltitude].has_value();
  points.push_back(TrackPoint{
      Location(
          coordinate, values[kAltitude].value_or(0.0),
          values[kHorizontalAccuracy].value_or(RecordedTrack::kDefaultHorizontalAccuracy),
          values[kVerticalAccuracy].value_or(hasAltitude ? RecordedTrack::kDefaultVerticalAccuracy
                                                         : -1.0),
          values[kCourse].value_or(-1.0), values[kSpeed].value_or(-1.0), time.value_or(Date{})),
      time.has_value()});
  return {};
}

// Names arrive from expat as "namespace URI, separator, local name" (just the local name when
// there is no namespace). The separator is a character XML forbids, so it is never part of a
// name or URI.
constexpr XML_Char kNamespaceSeparator = '\x01';

// The element or attribute name without its namespace.
std::string_view localName(std::string_view name) {
  // Keeps the part after the last separator. A name without one is returned whole.
  const auto separator = name.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

// The point field an element inside a track point carries; kIgnored for any other element.
Column gpxField(std::string_view local) {
  if (local == "ele") return kAltitude;
  if (local == "time") return kTime;
  if (local == "speed") return kSpeed;
  if (local == "course") return kCourse;
  return kIgnored;
}

// Reads a GPX document with expat in one pass, keeping only the track point being read. The
// first error stops the parser and is the result.
class GpxReader {
 public:
  // The parser is namespace-aware, so names carry their URI. The unique_ptr frees it with
  // XML_ParserFree, and a failed creation leaves it null, which read reports.
  GpxReader() : parser_(XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree) {}

  /// Appends the track points to `points`; the error text when the document cannot be used,
  /// empty when it was read.
  std::string read(std::string_view text, std::vector<TrackPoint>& points) {
    if (!parser_) return "out of memory";
    points_ = &points;
    XML_Parser parser = parser_.get();
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &GpxReader::onStart, &GpxReader::onEnd);
    XML_SetCharacterDataHandler(parser, &GpxReader::onText);

    // expat takes an int length: a larger text goes in large pieces (small ones would make it
    // scan a long token again with every piece).
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    XML_Status status = XML_STATUS_OK;
    do {
      // An empty text still makes one call, with length 0 marked final, so expat reports the
      // missing root.
      const std::size_t length = std::min(text.size(), kPiece);
      const bool last = length == text.size();
      status =
          XML_Parse(parser, text.data(), static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
      text.remove_prefix(length);
    } while (status == XML_STATUS_OK && !text.empty());

    // A handler's error comes first. Stopping the parser makes XML_Parse fail, and that failure
    // would otherwise hide the real message.
    if (!error_.empty()) return error_;
    if (status != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(parser);
      // A failure before any element, such as an empty or non-XML text, reads the same as a wrong
      // root.
      if (!sawRoot_) return "not a GPX document";
      // Text that ends inside a point reports the line where the point opened, not the end of the
      // text.
      if (code == XML_ERROR_NO_ELEMENTS && inPoint_) {
        return atLine(pointLine_, "track point is not closed");
      }
      return atLine(XML_GetCurrentLineNumber(parser), XML_ErrorString(code));
    }
    // A well-formed GPX without any trkpt is an error too.
    if (points.empty()) return "no track points";
    return {};
  }

 private:
  static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    static_cast<GpxReader*>(data)->start(name, attributes);
  }
  static void XMLCALL onEnd(void* data, const XML_Char*) { static_cast<GpxReader*>(data)->end(); }
  // expat may split one element's text over several calls, so the pieces are appended. Text
  // outside a field of the current point is dropped.
  static void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& reader = *static_cast<GpxReader*>(data);
    if (reader.error_.empty() && reader.inPoint_ && reader.field_ != kIgnored) {
      reader.point_[reader.field_].append(text, static_cast<std::size_t>(length));
    }
  }

  void start(std::string_view name, const XML_Char** attributes) {
    // The depth moves even after an error, so end() stays in step with start().
    ++depth_;
    if (!error_.empty()) return;
    const auto local = localName(name);
    if (!sawRoot_) {
      sawRoot_ = true;
      // Only the first element is checked as the root. Any namespace passes as long as the local
      // name is gpx.
      if (local != "gpx") stop("not a GPX document");
      return;
    }
    if (local == "trkpt") {
      const std::size_t line = XML_GetCurrentLineNumber(parser_.get());
      if (inPoint_) return stop(atLine(line, "track point inside a track point"));
      inPoint_ = true;
      pointDepth_ = depth_;
      pointLine_ = line;
      // Reset so that nothing carries over from the previous point.
      point_ = {};
      // Only the attributes without a namespace are GPX's own.
      for (const XML_Char** attribute = attributes; *attribute; attribute += 2) {
        const std::string_view attributeName = attribute[0];
        if (attributeName == "lat") point_[kLatitude] = attribute[1];
        if (attributeName == "lon") point_[kLongitude] = attribute[1];
      }
      return;
    }
    // Elements outside a point, and elements opened while a field is already being read, are
    // passed over.
    if (!inPoint_ || field_ != kIgnored) return;
    if (const Column field = gpxField(local); field != kIgnored) {
      field_ = field;
      fieldDepth_ = depth_;
      point_[field].clear();  // a repeated field: the last one counts
    }
  }

  void end() {
    // Captures the depth of the element now ending, before the decrement.
    const std::size_t depth = depth_--;
    if (!error_.empty() || !inPoint_) return;
    // A field ends only with its own element, not with a child's.
    if (field_ != kIgnored && depth == fieldDepth_) field_ = kIgnored;
    if (depth != pointDepth_) return;
    inPoint_ = false;
    // false: GPX times must be ISO 8601, and Unix seconds are refused.
    const std::string error = addPoint(point_, false, *points_);
    if (!error.empty()) stop(atLine(pointLine_, "track point: " + error));
  }

  void stop(std::string error) {
    error_ = std::move(error);
    // XML_FALSE makes the stop final, so XML_Parse returns an error. Handlers still check error_
    // before acting.
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser_;
  std::vector<TrackPoint>* points_ = nullptr;
  std::string error_;
  bool sawRoot_ = false;
  std::size_t depth_ = 0;  // of the element being read, the root's being 1
  bool inPoint_ = false;
  // Depth of the open trkpt, matched in end() to close it.
  std::size_t pointDepth_ = 0;
  // Line where the open point started; its errors report this line.
  std::size_t pointLine_ = 0;
  Fields point_;
  Column field_ = kIgnored;  // the field whose text is being read
  // Depth of the field element, so only its own end closes the field.
  std::size_t fieldDepth_ = 0;
};

std::optional<Column> csvColumn(std::string_view header) {
  std::string name;
  for (char c : header) {
    // Underscores, spaces and quotes are dropped and letters lowered, so "Horizontal_Accuracy" and
    // "horizontal accuracy" both match horizontalaccuracy.
    if (c == '_' || c == ' ' || c == '"') continue;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static const std::pair<const char*, Column> kNames[] = {
      {"time", kTime},
      {"timestamp", kTime},
      {"date", kTime},
      {"datetime", kTime},
      {"lat", kLatitude},
      {"latitude", kLatitude},
      {"lon", kLongitude},
      {"lng", kLongitude},
      {"long", kLongitude},
      {"longitude", kLongitude},
      {"ele", kAltitude},
      {"alt", kAltitude},
      {"altitude", kAltitude},
      {"elevation", kAltitude},
      {"accuracy", kHorizontalAccuracy},
      {"hacc", kHorizontalAccuracy},
      {"horizontalaccuracy", kHorizontalAccuracy},
      {"vacc", kVerticalAccuracy},
      {"verticalaccuracy", kVerticalAccuracy},
      {"speed", kSpeed},
      {"course", kCourse},
      {"bearing", kCourse},
      {"heading", kCourse},
  };
  for (const auto& [known, column] : kNames) {
    if (name == known) return column;
  }
  // An unknown name becomes an ignored column in the caller.
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view line, char delimiter) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto end = line.find(delimiter);
    auto field = trim(line.substr(0, end));
    // Quotes come off only when they wrap the whole trimmed field. A delimiter inside quotes still
    // splits.
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = field.substr(1, field.size() - 2);
    }
    fields.push_back(field);
    // A line with n delimiters gives n+1 fields; an empty line gives one empty field.
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end + 1);
  }
}

}  // namespace

RecordedTrack RecordedTrack::failed(std::string error) {
  RecordedTrack track;
  track.error_ = std::move(error);
  return track;
}

RecordedTrack RecordedTrack::fromGpx(std::string_view text) {
  RecordedTrack track;
  std::string error = GpxReader().read(text, track.points_);
  // On failure the points read so far are discarded, and only the error is kept.
  return error.empty() ? track : failed(std::move(error));
}

RecordedTrack RecordedTrack::fromCsv(std::string_view text) {
  RecordedTrack track;
  std::vector<Column> columns;
  char delimiter = 0;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    // A last line without a newline is read whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    // Blank lines and lines starting with '#' are skipped, but still counted, so error line
    // numbers match the file.
    if (line.empty() || line.front() == '#') continue;

    if (!delimiter) {  // the first line decides the delimiter and the columns
      delimiter = ',';
      // The first of comma, semicolon and tab found wins, in that order, with comma as the
      // default. "lat;lon" uses ';' but "1,5;2" uses ','.
      for (char candidate : {',', ';', '\t'}) {
        if (line.find(candidate) != std::string_view::npos) {
          delimiter = candidate;
          break;
        }
      }
      bool header = false;
      for (auto name : split(line, delimiter)) {
        const auto column = csvColumn(name);
        // One known name makes the line a header. Its unknown names become ignored columns.
        header = header || column.has_value();
        columns.push_back(column.value_or(kIgnored));
      }
      if (header) {
        if (std::ranges::find(columns, kLatitude) == columns.end() ||
            std::ranges::find(columns, kLongitude) == columns.end()) {
          return failed(atLine(lineNumber, "the header names no latitude or no longitude"));
        }
        continue;
      }
      // Without a header, the first line is data in this fixed order: "0,52.1,4.3" is time 0 in
      // Unix seconds, latitude 52.1 and longitude 4.3.
      columns = {kTime,  kLatitude, kLongitude, kAltitude, kHorizontalAccuracy, kVerticalAccuracy,
                 kSpeed, kCourse};
    }

    Fields fields;
    const auto values = split(line, delimiter);
    // Values beyond the known columns are dropped. Missing ones stay empty and so unknown.
    for (std::size_t i = 0; i < values.size() && i < columns.size(); ++i) {
      if (columns[i] != kIgnored) fields[columns[i]] = values[i];
    }
    const std::string error = addPoint(fields, true, track.points_);
    if (!error.empty()) return failed(atLine(lineNumber, error));
  }
  // A text of only blank lines, comments or a header is an error.
  if (track.points_.empty()) return failed("no track points");
  return track;
}

RecordedTrack RecordedTrack::load(const std::filesystem::path& path) {
  FileRefusal refusal = FileRefusal::None;
  // readRegularFile reports why it refused through refusal. The text is used only when there was
  // no refusal.
  const auto text = readRegularFile(path, kMostFileBytes, &refusal);
  switch (refusal) {
    case FileRefusal::None:
      break;
    case FileRefusal::Missing:
    case FileRefusal::CannotRead:
    case FileRefusal::CannotWrite:
    case FileRefusal::Link:  // links are followed here: a host's track may be one
      return failed("cannot read " + path.string());
    case FileRefusal::NotRegular:
      return failed("not a regular file");
    case FileRefusal::TooLarge:
      // Shifting by 20 turns the byte limit into whole megabytes for the message.
      return failed("larger than " + std::to_string(kMostFileBytes >> 20) + " MB");
  }
  std::string extension = path.extension().string();
  // The extension is compared case-insensitively, so ".GPX" counts as GPX.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".gpx") return fromGpx(*text);
  if (extension == ".csv") return fromCsv(*text);
  const auto start = trim(*text);
  // With no known extension, a text whose first non-blank character is '<' is taken as GPX, and
  // anything else as CSV.
  return !start.empty() && start.front() == '<' ? fromGpx(*text) : fromCsv(*text);
}

}  // namespace tarvolin::platform
