// The demo's output: lines of their own, and one progress line that a terminal sees redrawn in
// place. Without a terminal (a log, a test) the progress line is written only where the run asks
// for a snapshot, so the output stays short. Safe from any thread.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace tarvolin::demo {

class Screen {
 public:
  Screen(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  /// A line of its own, above the progress line.
  void say(const std::string& line);
  /// The progress as it stands; redrawn in place on a terminal, kept for snapshot() otherwise.
  void progress(const std::string& line);
  /// Writes the latest progress as a line of its own.
  void snapshot();
  /// Ends the progress line on a terminal, so that what follows starts on a new line.
  void finish();

 private:
  std::mutex mutex_;
  std::ostream& out_;
  const bool terminal_;
  std::string progress_;
  bool drawn_ = false;
};

}  // namespace tarvolin::demo
