// What Ctrl-C (SIGINT) or SIGTERM ends. A thread of its own waits for either signal; the run
// tells it what it made, as it makes it: the backend it started, which is stopped, and the run's
// folder, which holds the deployment's secrets and is removed unless kept. The process then ends
// at once with status 128 + the signal, after one line that says what was done.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "demo/Screen.hpp"

namespace tarvolin::demo::interruption {

/// Blocks both signals in the calling thread and in the threads it starts later, and starts the
/// thread that waits for them. Call once, before any other thread starts.
void watch();

/// The run's folder, kept or not; an empty path: none (any longer).
void setRunFolder(const std::filesystem::path& folder, bool keep);
/// The backend's process, started by this one; -1: none (any longer).
void setBackend(pid_t pid);
/// Where the line goes; nullptr: standard output.
void setScreen(Screen* screen);

}  // namespace tarvolin::demo::interruption
