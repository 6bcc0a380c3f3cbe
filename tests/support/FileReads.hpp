// How much of a file a step reads, and a file as an earlier process leaves it: for the tests of
// what a process reads of its database files, and when.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvolin::testing {

/// The bytes this process has read through read(2) and its kin so far (the kernel's count,
/// cached pages included): a step that read a file whole tells itself apart from one that read
/// a few pages of it.
inline std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

/// Gives the file (closed by every connection) a new identity on disk, with the same content, as
/// a file an earlier process left: one this process has neither made nor checked.
inline void leftByAnEarlierProcess(const std::filesystem::path& file) {
  auto copy = file;
  copy += ".copy";
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(
      copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::rename(copy, file);
}

}  // namespace tarvolin::testing
