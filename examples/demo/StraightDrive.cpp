/*
 * Writes one GPX track point per second along latitude 48.14. Each fix moves east by metresApart,
 * converted to degrees of longitude at that latitude.
 */
#include "demo/StraightDrive.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace tarvolin::demo {

bool writeStraightDrive(const std::filesystem::path& path, int fixes, double metresApart) {
  std::ofstream file(path, std::ios::trunc);
  file << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" "
          "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>\n";
  // 111,320 metres per degree times the cosine of 48.14 gives about 74,300 metres per degree of
  // longitude, so fixes 10 metres apart differ by about 0.000135 degrees.
  const double metresPerDegree = 111'320.0 * std::cos(48.14 * M_PI / 180.0);
  for (int second = 0; second < fixes; ++second) {
    char line[192];
    std::snprintf(line, sizeof line,
                  "<trkpt lat=\"48.140000\" lon=\"%.6f\"><time>2026-05-01T%02d:%02d:%02dZ</time>"
                  "</trkpt>\n",
                  11.5 + metresApart * second / metresPerDegree, 10 + second / 3600,
                  second / 60 % 60, second % 60);
    file << line;
  }
  file << "</trkseg></trk></gpx>\n";
  return static_cast<bool>(file.flush());
}

}  // namespace tarvolin::demo
