// What every benchmark program shares: a sandbox of the run's own, the table convention that
// scripts/bench reads, waiting on peers, and the process's resident memory.
//
// The table: a run takes part by its label, one or more entries separated by ';':
//   <side>|<measure>|<field>[|<goal>]
// side: "library" or "baseline"; measure: the row's text (the same on both sides); field: the
// number compared, a field of the run's JSON record ("cpu_time", "real_time" or a counter's
// name); goal, on the library side: "<= x" or ">= x", the bound on library / baseline, or
// "<= +x" or ">= +x", the bound on library - baseline. A run sets its label before anything
// can fail: one that ends in an error (SkipWithError) still names its rows, and the table marks
// them as errors, each a missed goal.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tarvolin::bench {

/// One entry of a run's label; join several with ';'.
std::string tableEntry(const std::string& side, const std::string& measure,
                       const std::string& field, const std::string& goal = {});

/// Runs the registered benchmarks in a sandbox of the run's own (TARVOLIN_HOME), removed at
/// the end; `beforeExit` runs after the benchmarks, while the sandbox still exists. The
/// program's exit status.
int runInSandbox(int argc, char** argv, const std::function<void()>& beforeExit = {});

/// True once the test holds; polls every millisecond up to `limit` (the peers' wait limit
/// when none is given). Work that grows with its size waits in proportion to it.
bool eventually(const std::function<bool()>& test,
                std::optional<std::chrono::milliseconds> limit = std::nullopt);

/// Resident memory now and its peak since the last resetPeakResident(), in MB.
double residentMegabytes();
double peakResidentMegabytes();
/// Starts a new peak at the present resident size (false where the kernel cannot).
bool resetPeakResident();

}  // namespace tarvolin::bench
