// One run of the demo, from the backend's start to the check, with its output on `out`.
#pragma once

#include <ostream>

#include "demo/DemoOptions.hpp"

namespace tarvolin::demo {

/// Exit statuses of the demo.
inline constexpr int kCheckPassed = 0;
inline constexpr int kCheckFailed = 1;
inline constexpr int kUsageError = 2;
inline constexpr int kSetUpFailed = 3;

/// Runs the demo; `terminal` redraws the progress line in place. Once per process: the library
/// it drives is process-wide.
int runDemo(const DemoOptions& options, std::ostream& out, bool terminal);

}  // namespace tarvolin::demo
