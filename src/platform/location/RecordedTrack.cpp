#include "platform/location/RecordedTrack.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "platform/runtime/Clock.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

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

const char* const kColumnNames[kColumns] = {
    "time",  "latitude", "longitude", "altitude", "horizontal accuracy", "vertical accuracy",
    "speed", "course"};

// The text of one fix's fields, as read from the file; empty is not known.
using Fields = std::array<std::string, kColumns>;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string shown(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

std::optional<double> number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Reads `count` digits at `pos` as a number; false when they are not all digits.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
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
  bool isTime = false;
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
    long long scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += nanoseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return {};
  }
  minutes offset{0};
  if (pos < text.size()) {
    const char zone = text[pos++];
    if (zone == 'Z' || zone == 'z') {
    } else if (zone == '+' || zone == '-') {
      int oh = 0, om = 0;
      if (!digits(text, pos, 2, oh)) return {};
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (pos < text.size() && !digits(text, pos, 2, om)) return {};
      if (oh > 23 || om > 59) return {};
      offset = hours(oh) + minutes(om);
      if (zone == '-') offset = -offset;
    } else {
      return {};
    }
  }
  if (pos != text.size()) return {};
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return {};
  return {true, dateFrom(sys_days(date) + hours(h) + minutes(mi) + seconds(s) - offset, fraction)};
}

// An ISO 8601 time, or (where allowed) Unix seconds.
ReadTime recordedTime(std::string_view text, bool unixSeconds) {
  if (auto iso = isoTime(text); iso.isTime || !unixSeconds) return iso;
  const auto value = number(text);
  if (!value) return {};
  return {true, dateFromUnixSeconds(*value)};
}

std::size_t lineOf(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

std::string atLine(std::size_t line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

// Makes the fix from its fields and appends it; the error text otherwise.
std::string addPoint(const Fields& fields, bool unixSeconds, std::vector<TrackPoint>& points) {
  std::array<std::optional<double>, kColumns> values;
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
    for (auto earlier = points.rbegin(); earlier != points.rend(); ++earlier) {
      if (!earlier->timed) continue;
      if (*time < earlier->fix.timestamp()) return "time " + iso8601(*time) + " goes backwards";
      break;
    }
  }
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

// The name after any namespace prefix.
std::string_view localName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The attributes of a tag's inside (after its name); false when they are malformed.
bool attributes(std::string_view inside,
                std::vector<std::pair<std::string_view, std::string_view>>& out) {
  std::size_t pos = 0;
  for (;;) {
    while (pos < inside.size() && std::isspace(static_cast<unsigned char>(inside[pos]))) ++pos;
    if (pos >= inside.size()) return true;
    const std::size_t nameStart = pos;
    while (pos < inside.size() && inside[pos] != '=' &&
           !std::isspace(static_cast<unsigned char>(inside[pos]))) {
      ++pos;
    }
    const auto name = inside.substr(nameStart, pos - nameStart);
    while (pos < inside.size() && std::isspace(static_cast<unsigned char>(inside[pos]))) ++pos;
    if (pos >= inside.size() || inside[pos] != '=') return false;
    ++pos;
    while (pos < inside.size() && std::isspace(static_cast<unsigned char>(inside[pos]))) ++pos;
    if (pos >= inside.size() || (inside[pos] != '"' && inside[pos] != '\'')) return false;
    const char quote = inside[pos++];
    const auto end = inside.find(quote, pos);
    if (end == std::string_view::npos) return false;
    out.emplace_back(name, inside.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::optional<Column> gpxField(std::string_view local) {
  if (local == "ele") return kAltitude;
  if (local == "time") return kTime;
  if (local == "speed") return kSpeed;
  if (local == "course") return kCourse;
  return std::nullopt;
}

std::optional<Column> csvColumn(std::string_view header) {
  std::string name;
  for (char c : header) {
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
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view line, char delimiter) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto end = line.find(delimiter);
    auto field = trim(line.substr(0, end));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = field.substr(1, field.size() - 2);
    }
    fields.push_back(field);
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
  bool sawGpx = false;
  std::optional<Fields> point;  // the track point being read
  std::size_t pointLine = 0;
  std::optional<Column> field;  // the field of the point being read
  std::size_t pos = 0;

  const auto finishPoint = [&]() -> bool {
    const std::string error = addPoint(*point, false, track.points_);
    point.reset();
    if (error.empty()) return true;
    track = failed(atLine(pointLine, "track point: " + error));
    return false;
  };
  // Skips a construct that runs from `pos` to its terminator; false when it is not terminated.
  const auto skip = [&](std::size_t from,
                        std::string_view terminator) -> std::optional<std::size_t> {
    const auto end = text.find(terminator, from);
    if (end == std::string_view::npos) return std::nullopt;
    return end + terminator.size();
  };

  while (pos < text.size()) {
    const auto open = text.find('<', pos);
    if (point && field) (*point)[*field] += text.substr(pos, open - pos);
    if (open == std::string_view::npos) break;
    const auto rest = text.substr(open);
    std::optional<std::size_t> next;
    if (rest.starts_with("<!--")) {
      next = skip(open + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      next = skip(open + 9, "]]>");
      if (next && point && field) (*point)[*field] += text.substr(open + 9, *next - 3 - open - 9);
    } else if (rest.starts_with("<?")) {
      next = skip(open + 2, "?>");
    } else if (rest.starts_with("<!")) {
      next = skip(open + 2, ">");
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      if (!next) return failed(atLine(lineOf(text, open), "unterminated markup"));
      pos = *next;
      continue;
    }

    // A tag: up to the first '>' outside quotes.
    std::size_t end = open + 1;
    char quote = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= text.size()) return failed(atLine(lineOf(text, open), "unterminated tag"));
    std::string_view tag = text.substr(open + 1, end - open - 1);
    pos = end + 1;
    const bool closing = tag.starts_with('/');
    if (closing) tag.remove_prefix(1);
    const bool empty = tag.ends_with('/');
    if (empty) tag.remove_suffix(1);
    const auto nameEnd = std::min(tag.find_first_of(" \t\r\n"), tag.size());
    const auto local = localName(tag.substr(0, nameEnd));

    if (local == "gpx" && !closing) sawGpx = true;
    if (local == "trkpt") {
      if (closing) {
        if (point && !finishPoint()) return track;
        continue;
      }
      if (point) return failed(atLine(lineOf(text, open), "track point inside a track point"));
      std::vector<std::pair<std::string_view, std::string_view>> attrs;
      if (!attributes(tag.substr(nameEnd), attrs)) {
        return failed(atLine(lineOf(text, open), "malformed attributes of a track point"));
      }
      point.emplace();
      pointLine = lineOf(text, open);
      field.reset();
      for (const auto& [name, value] : attrs) {
        if (name == "lat") (*point)[kLatitude] = value;
        if (name == "lon") (*point)[kLongitude] = value;
      }
      if (empty && !finishPoint()) return track;
      continue;
    }
    if (!point) continue;
    if (closing) {
      if (field && gpxField(local) == field) field.reset();
    } else if (!empty && !field) {
      field = gpxField(local);
      if (field) (*point)[*field].clear();
    }
  }
  if (point) return failed(atLine(pointLine, "track point is not closed"));
  if (!sawGpx) return failed("not a GPX document");
  if (track.points_.empty()) return failed("no track points");
  return track;
}

RecordedTrack RecordedTrack::fromCsv(std::string_view text) {
  RecordedTrack track;
  std::vector<Column> columns;
  char delimiter = 0;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;

    if (!delimiter) {  // the first line decides the delimiter and the columns
      delimiter = ',';
      for (char candidate : {',', ';', '\t'}) {
        if (line.find(candidate) != std::string_view::npos) {
          delimiter = candidate;
          break;
        }
      }
      bool header = false;
      for (auto name : split(line, delimiter)) {
        const auto column = csvColumn(name);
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
      columns = {kTime,  kLatitude, kLongitude, kAltitude, kHorizontalAccuracy, kVerticalAccuracy,
                 kSpeed, kCourse};
    }

    Fields fields;
    const auto values = split(line, delimiter);
    for (std::size_t i = 0; i < values.size() && i < columns.size(); ++i) {
      if (columns[i] != kIgnored) fields[columns[i]] = values[i];
    }
    const std::string error = addPoint(fields, true, track.points_);
    if (!error.empty()) return failed(atLine(lineNumber, error));
  }
  if (track.points_.empty()) return failed("no track points");
  return track;
}

RecordedTrack RecordedTrack::load(const std::filesystem::path& path) {
  const auto text = readFile(path);
  if (!text) return failed("cannot read " + path.string());
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".gpx") return fromGpx(*text);
  if (extension == ".csv") return fromCsv(*text);
  const auto start = trim(*text);
  return !start.empty() && start.front() == '<' ? fromGpx(*text) : fromCsv(*text);
}

}  // namespace tarvolin::platform
