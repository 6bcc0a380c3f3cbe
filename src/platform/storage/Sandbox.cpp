/*
 * Picks and vets the root folder for the library's files and hands out its subfolders. defaultRoot
 * takes the first non-empty variable of three, then rootProblem checks it; a refused sandbox
 * points at /dev/null and keeps a non-empty reason in problem_, which usable() and folder() test.
 */
#include "platform/storage/Sandbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {
// An empty variable counts as unset, so TARVOLIN_HOME="" falls through to XDG_DATA_HOME.
const char* nonEmpty(const char* value) {
  return value && *value ? value : nullptr;
}
}  // namespace

Sandbox::Sandbox(std::filesystem::path root) : root_(std::move(root)) {}

Sandbox Sandbox::refused(std::string problem) {
  Sandbox sandbox("/dev/null");
  // An empty reason would leave usable() true, so it becomes "refused".
  sandbox.problem_ = problem.empty() ? "refused" : std::move(problem);
  return sandbox;
}

std::optional<std::string> Sandbox::rootProblem(const std::filesystem::path& root) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    // Only a root that exists is checked; a missing one is no problem here.
    if (errno == ENOENT) return std::nullopt;
    return "the folder " + root.string() + " cannot be read (" + std::strerror(errno) + ")";
  }
  if (!S_ISDIR(info.st_mode)) return root.string() + " is not a folder";
  // Compared with the effective user id.
  if (info.st_uid != ::geteuid()) {
    return "the folder " + root.string() + " belongs to another user";
  }
  if (info.st_mode & S_IWOTH) return "the folder " + root.string() + " is writable by others";
  return std::nullopt;
}

std::optional<std::filesystem::path> Sandbox::defaultRoot(std::string* problem) {
  std::filesystem::path root;
  if (const char* home = nonEmpty(std::getenv("TARVOLIN_HOME"))) {
    root = home;
  } else if (const char* data = nonEmpty(std::getenv("XDG_DATA_HOME"))) {
    root = std::filesystem::path(data) / "tarvolin";
  } else if (const char* home = nonEmpty(std::getenv("HOME"))) {
    root = std::filesystem::path(home) / ".local" / "share" / "tarvolin";
  } else {
    if (problem) {
      *problem = "no folder for the library's files: set TARVOLIN_HOME, XDG_DATA_HOME or HOME";
    }
    return std::nullopt;
  }
  // A bad root is refused, not passed over for the next variable.
  if (auto refusal = rootProblem(root)) {
    if (problem) *problem = *refusal;
    return std::nullopt;
  }
  return root;
}

std::filesystem::path Sandbox::folder(const std::filesystem::path& relative) const {
  auto path = root_ / relative;
  // A refused sandbox still gets the path, but no folder is made.
  if (usable()) makeFolders(path);
  return path;
}

std::filesystem::path Sandbox::documents() const {
  return folder("Documents");
}
std::filesystem::path Sandbox::library() const {
  return folder("Library");
}
std::filesystem::path Sandbox::caches() const {
  return folder("Library/Caches");
}
std::filesystem::path Sandbox::preferences() const {
  return folder("Library/Preferences");
}

}  // namespace tarvolin::platform
