#include "platform/storage/Files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

namespace tarvolin::platform {

namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view kTemporaryMark = ".tmp.";

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

/// The target's name and the writer's process id of a temporary copy's name
/// "<target>.tmp.<process id>.<number>".
std::optional<std::pair<std::string, pid_t>> temporaryParts(std::string_view name) {
  const auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const auto rest = name.substr(mark + kTemporaryMark.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto pid = rest.substr(0, dot);
  if (!allDigits(pid) || pid.size() > 9 || !allDigits(rest.substr(dot + 1))) return std::nullopt;
  return std::pair(std::string(name.substr(0, mark)),
                   static_cast<pid_t>(std::stol(std::string(pid))));
}

void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  static std::atomic<unsigned long> counter{0};
  const auto folder = path.parent_path();
  if (!folder.empty() && !makeFolders(folder)) return false;
  auto temp = path;
  temp +=
      std::string(kTemporaryMark) + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  ::fchmod(fd, static_cast<mode_t>(mode));  // the umask may have narrowed it further; keep exact
  const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
  return true;
}

bool isTemporaryFileName(const std::string& name) {
  return temporaryParts(name).has_value();
}

void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::optional<std::string>& target) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto parts = temporaryParts(entry.path().filename().string());
    if (!parts || (target && parts->first != *target)) continue;
    const pid_t pid = parts->second;
    // A live writer other than this process may still rename its copy into place.
    const bool writerGone = pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
    if (writerGone) ::unlink(entry.path().c_str());
  }
}

void prepareDatabaseFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    auto companion = file;
    companion += suffix;
    ::chmod(companion.c_str(), 0600);
  }
}

bool appendToFile(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  const bool written = writeAll(fd, data);
  return ::close(fd) == 0 && written;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

bool isSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool makeFolders(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  const auto parent = path.parent_path();
  if (!parent.empty() && parent != path && !makeFolders(parent)) return false;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(path, error);
}

}  // namespace tarvolin::platform
