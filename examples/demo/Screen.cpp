/*
 * Writes to one stream under a mutex. say() clears a drawn progress line, writes its own line,
 * then redraws the progress, so the progress stays at the bottom.
 */
#include "demo/Screen.hpp"

namespace tarvolin::demo {

namespace {
// Carriage return, then erase to the end of the line.
constexpr char kClearLine[] = "\r\x1b[K";
}  // namespace

void Screen::say(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) out_ << kClearLine;
  out_ << line << '\n';
  if (terminal_ && drawn_) out_ << progress_;
  out_.flush();
}

void Screen::progress(const std::string& line) {
  std::lock_guard lock(mutex_);
  progress_ = line;
  if (!terminal_) return;
  out_ << kClearLine << progress_;
  out_.flush();
  drawn_ = true;
}

void Screen::snapshot() {
  std::lock_guard lock(mutex_);
  if (terminal_ || progress_.empty()) return;
  out_ << progress_ << '\n';
  out_.flush();
}

void Screen::finish() {
  std::lock_guard lock(mutex_);
  if (terminal_ && drawn_) out_ << '\n';
  drawn_ = false;
  out_.flush();
}

}  // namespace tarvolin::demo
