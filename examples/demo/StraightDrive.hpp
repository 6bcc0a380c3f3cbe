// A made-up drive as a GPX 1.1 track, for runs of the demo host that need a track of a chosen
// length and spacing (its tests and its benchmark); the demo itself replays recorded ones.
#pragma once

#include <filesystem>

namespace tarvolin::demo {

/// Writes a drive due east from 48.14 N 11.5 E: `fixes` track points one second apart, each
/// `metresApart` from the one before, timed from 2026-05-01 10:00:00 UTC. False when the file
/// cannot be written.
bool writeStraightDrive(const std::filesystem::path& path, int fixes, double metresApart);

}  // namespace tarvolin::demo
