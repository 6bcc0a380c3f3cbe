// Reading a recorded GPX track must grow linearly with its points: the time per point at
// 40,000 points should match the time per point at 10,000. The raw baseline is expat on the same
// text with no handlers, the floor any reader built on it can reach.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <string>

#include "platform/location/RecordedTrack.hpp"
#include "support/BenchRun.hpp"

namespace {

const std::string kMeasure = "GPX track read, 40,000 points (CPU)";

// A track as a logger writes it: one point per few lines, each with elevation and time.
std::string track(std::int64_t points) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      "  <trk><name>bench</name><trkseg>\n";
  char point[256];
  for (std::int64_t i = 0; i < points; ++i) {
    const long long second = i % 60, minute = (i / 60) % 60, hour = i / 3600;
    std::snprintf(point, sizeof point,
                  "    <trkpt lat=\"%.6f\" lon=\"%.6f\">\n      <ele>%.1f</ele>\n"
                  "      <time>2026-05-01T%02lld:%02lld:%02lldZ</time>\n    </trkpt>\n",
                  52.0 + static_cast<double>(i) * 1e-5, 13.0 + static_cast<double>(i) * 1e-5,
                  30.0 + static_cast<double>(i % 100), hour % 24, minute, second);
    text += point;
  }
  text += "  </trkseg></trk>\n</gpx>\n";
  return text;
}

void GpxRead(benchmark::State& state) {
  const std::string text = track(state.range(0));
  for (auto _ : state) {
    const auto read = tarvolin::platform::RecordedTrack::fromGpx(text);
    if (read.points().size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError(read.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(read.points().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
  if (state.range(0) == 40'000) {
    state.SetLabel(tarvolin::bench::tableEntry("library", kMeasure, "cpu_time"));
  }
}

void RawExpat(benchmark::State& state) {
  const std::string text = track(state.range(0));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const auto status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) {
      state.SkipWithError("expat refused the track");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
  if (state.range(0) == 40'000) {
    state.SetLabel(tarvolin::bench::tableEntry("baseline", kMeasure, "cpu_time"));
  }
}

}  // namespace

BENCHMARK(GpxRead)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(RawExpat)->Arg(10'000)->Arg(40'000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
