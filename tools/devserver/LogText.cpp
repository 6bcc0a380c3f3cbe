/*
 * Copies at most `most` bytes, turns each byte outside 0x20 to 0x7e into '?', and appends "..."
 * when the text was longer.
 */
#include "devserver/LogText.hpp"

namespace tarvolin::devserver {

std::string printable(std::string_view text, std::size_t most) {
  std::string line;
  for (char c : text.substr(0, most)) {
    const auto u = static_cast<unsigned char>(c);
    line += u >= 0x20 && u < 0x7f ? c : '?';
  }
  if (text.size() > most) line += "...";
  return line;
}

}  // namespace tarvolin::devserver
