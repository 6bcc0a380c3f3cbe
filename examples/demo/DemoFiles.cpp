#include "demo/DemoFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvolin::demo {

namespace fs = std::filesystem;

namespace {

// The reason for a failed system call, in the system's words.
std::string systemReason(int error) {
  return std::strerror(error);
}

bool missing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

}  // namespace

std::string fileProblem(const fs::path& file, FileUse use) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    if (!missing(errno)) return systemReason(errno);
    if (use != FileUse::Write) return "it does not exist";
    // A file to write is made in its folder.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
      return "its folder " + folder.string() + " does not exist";
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "no permission to write in its folder";
    return {};
  }
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  switch (use) {
    case FileUse::Read:
      // A pipe or a device could block the reader or never end.
      if (!S_ISREG(info.st_mode)) return "it is not a regular file";
      return ::access(file.c_str(), R_OK) == 0 ? "" : "no permission to read it";
    case FileUse::Write:
      // A device such as /dev/stdout is a fine place for output.
      return ::access(file.c_str(), W_OK) == 0 ? "" : "no permission to write it";
    case FileUse::Run:
      if (!S_ISREG(info.st_mode)) return "it is not a regular file";
      return ::access(file.c_str(), X_OK) == 0 ? "" : "no permission to run it";
  }
  return {};
}

bool writeWholeFile(const fs::path& file, const std::string& text, int flags, unsigned mode,
                    std::string& reason) {
  const int fd = ::open(file.c_str(), flags | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    reason = systemReason(errno);
    return false;
  }
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? systemReason(errno) : "nothing was written";
      ::close(fd);
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    reason = systemReason(errno);
    return false;
  }
  return true;
}

}  // namespace tarvolin::demo
