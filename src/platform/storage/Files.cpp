#include "platform/storage/Files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/runtime/Process.hpp"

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

void syncPath(const std::filesystem::path& path, int flags) {
  // Never waits at the open: a FIFO may have taken the file's name since it was written.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Syncs files, then folders, on a thread of its own, so that writers never wait for the disk.
// Requests that wait together are merged.
class BackgroundSyncer {
 public:
  /// `atOnce`: syncs on the requester's thread, for a forked child, which must not start threads.
  explicit BackgroundSyncer(bool atOnce = false) : atOnce_(atOnce) {}

  void request(const std::filesystem::path& path, bool folderOnly) {
    if (atOnce_) {
      if (!folderOnly) syncPath(path, 0);
      syncFolderNow(folderOnly ? path : path.parent_path());
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (folderOnly) {
        folders_.insert(path);
      } else {
        files_.insert(path);
        folders_.insert(path.parent_path());
      }
      ++requested_;
      if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();  // lives as long as the process
      }
    }
    changed_.notify_all();
  }

  void waitUntilDone() {
    if (atOnce_) return;
    std::unique_lock lock(mutex_);
    const std::uint64_t target = requested_;
    changed_.wait(lock, [&] { return done_ >= target; });
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      std::set<std::filesystem::path> files, folders;
      std::uint64_t taken;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !folders_.empty(); });
        files.swap(files_);
        folders.swap(folders_);
        taken = requested_;
      }
      for (const auto& file : files) syncPath(file, 0);
      for (const auto& folder : folders) syncFolderNow(folder);
      // Let go before the syncs count as done: a caller that waited for them finds this thread
      // doing nothing but wait (a process may fork then).
      files.clear();
      folders.clear();
      {
        std::lock_guard lock(mutex_);
        done_ = taken;
      }
      changed_.notify_all();
    }
  }

  const bool atOnce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> folders_;  // the files' own among them
  std::uint64_t requested_ = 0;
  std::uint64_t done_ = 0;
  bool started_ = false;
};

/// Makes a new temporary copy of the path beside it with exactly the mode, open for writing; its
/// descriptor, or -1.
int makeTemporary(const std::filesystem::path& path, unsigned mode, std::filesystem::path& temp) {
  static std::atomic<unsigned long> counter{0};
  temp = path;
  temp +=
      std::string(kTemporaryMark) + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) ::fchmod(fd, static_cast<mode_t>(mode));  // the umask may have narrowed it
  return fd;
}

// The threaded syncer of the process that made it, and the one a forked child uses instead: a
// child has none of the parent's threads, the parent's syncer may have been locked at the fork,
// and a child of a process with threads must not start any, so the child syncs at once. Never
// destroyed: the threaded one's thread runs until exit.
BackgroundSyncer& syncer() {
  static const ForkTwins<BackgroundSyncer> syncers{new BackgroundSyncer(),
                                                   new BackgroundSyncer(true)};
  return syncers.current();
}

// What was at a kept file's name when its refusal was said: the reason, the file's kind,
// identity, size and times, and a link's target. Taken by name after the refusal without
// following a link (a call or two more, for a refused file only). Any change of these is another
// file: one put in the name's place, grown, rewritten, given another mode or link target.
struct RefusedFile {
  std::string why;
  bool found = false;  // false when the name held nothing by then: then it is said every time
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::int64_t changed = 0;   // nanoseconds; a rename, a new mode or owner
  std::string target;

  static RefusedFile at(const std::filesystem::path& path, std::string why) {
    RefusedFile file;
    file.why = std::move(why);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return file;
    file.found = true;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.mode = status.st_mode;
    file.size = status.st_size;
    file.modified = nanoseconds(status.st_mtim);
    file.changed = nanoseconds(status.st_ctim);
    if (S_ISLNK(status.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n > 0) file.target.assign(target, static_cast<std::size_t>(n));
    }
    return file;
  }
  static std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  }
  bool operator==(const RefusedFile&) const = default;
};

// The kept files whose refusal was said, by name: a file read again and again (a secure item is
// read at each use) is said once until it changes, as the log says its own refusal once until it
// takes a line again. A name leaves once it reads or is found missing, so only names refused now
// are held, and a file gone and back is said again. Safe from any thread.
class SaidRefusals {
 public:
  /// True when the refusal is to be said: the first of this file at this name.
  bool firstSaying(const std::filesystem::path& path, RefusedFile file) {
    if (!file.found) return true;
    std::lock_guard lock(mutex_);
    auto [entry, added] = said_.try_emplace(path.string(), file);
    if (added) return true;
    if (entry->second == file) return false;
    entry->second = std::move(file);
    return true;
  }
  void forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (!said_.empty()) said_.erase(path.string());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, RefusedFile> said_;
};

// The record of the process that made it, and a forked child's own (a kept file may be read
// until the process ends).
SaidRefusals& saidRefusals() {
  static const ForkTwins<SaidRefusals> records{new SaidRefusals(), new SaidRefusals()};
  return records.current();
}

/// The first of the database file and SQLite's files beside it that is something other than a
/// regular file (irregularDatabaseFile), each looked at once; with `wide`, the regular ones whose
/// mode is not 0600 are added to it.
std::optional<IrregularFile> firstIrregular(const std::filesystem::path& file,
                                            std::vector<std::filesystem::path>* wide) {
  for (const char* suffix : kDatabaseSuffixes) {
    auto path = file;
    path += suffix;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (!S_ISREG(status.st_mode)) {
      return IrregularFile{std::move(path),
                           S_ISLNK(status.st_mode) ? FileRefusal::Link : FileRefusal::NotRegular};
    }
    if (wide && (status.st_mode & 07777) != 0600) wide->push_back(std::move(path));
  }
  return std::nullopt;
}

}  // namespace

void syncInBackground(const std::filesystem::path& file) {
  syncer().request(file, false);
}

void syncFolderNow(const std::filesystem::path& folder) {
  syncPath(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
}

void syncFolderInBackground(const std::filesystem::path& folder) {
  syncer().request(folder, true);
}

void waitForBackgroundSyncs() {
  syncer().waitUntilDone();
}

bool nameTaken(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link never replaces anything either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view data, unsigned mode,
                         FileSync sync) {
  const auto folder = path.parent_path();
  if (!folder.empty() && !makeFolders(folder)) return false;
  std::filesystem::path temp;
  const int fd = makeTemporary(path, mode, temp);
  if (fd < 0) return false;
  const bool written = writeAll(fd, data) && (sync == FileSync::InBackground || ::fsync(fd) == 0);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  if (sync == FileSync::InBackground) {
    syncInBackground(path);
  } else {
    syncFolderNow(folder);
  }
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

bool prepareDatabaseFile(const std::filesystem::path& file, std::string* problem) {
  // Never opens the file itself: closing any descriptor of it would drop every lock this
  // process holds on it, a live connection's too, and another process could then take the
  // write-ahead log away from under that connection. A missing file is made as an empty copy
  // beside it that is renamed into place only where nothing is; the files that exist keep their
  // content and get their mode by name (only plain files: nothing a link points to).
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0 && errno == ENOENT) {
    std::filesystem::path temp;
    const int fd = makeTemporary(file, 0600, temp);
    if (fd >= 0) {
      ::close(fd);
      if (!renameNoReplace(temp, file)) ::unlink(temp.c_str());
    }
  }
  // SQLite never follows a link at the name of its -wal, -shm or -journal file either, but it
  // says no more than that it cannot open the database.
  std::vector<std::filesystem::path> wide;
  if (const auto irregular = firstIrregular(file, &wide)) {
    if (problem) {
      *problem = (irregular->path == file ? "" : irregular->path.string() + " ") +
                 refusalText(irregular->refusal);
    }
    return false;
  }
  for (const auto& path : wide) narrowMode(path);
  return true;
}

std::optional<IrregularFile> irregularDatabaseFile(const std::filesystem::path& file) {
  return firstIrregular(file, nullptr);
}

std::filesystem::path noFollowName(const std::filesystem::path& file) {
  std::error_code error;
  const auto folder = std::filesystem::canonical(file.parent_path(), error);
  return error ? file : folder / file.filename();
}

bool narrowMode(const std::filesystem::path& file) {
  // By name without following a link: glibc does it through a descriptor opened with O_PATH,
  // which reads nothing and whose close drops no lock; a link is refused (EOPNOTSUPP).
  return ::fchmodat(AT_FDCWD, file.c_str(), 0600, AT_SYMLINK_NOFOLLOW) == 0;
}

int openRegularFile(const std::filesystem::path& path, int flags, LinkAtName links,
                    FileRefusal& refusal, unsigned mode) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  // Without O_NONBLOCK, opening a FIFO waits for the other end.
  const int fd = ::open(
      path.c_str(),
      flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == LinkAtName::Refuse ? O_NOFOLLOW : 0),
      static_cast<mode_t>(mode));
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
        refusal = FileRefusal::Missing;
        break;
      case ELOOP:  // O_NOFOLLOW met a link (or there were too many)
        refusal = links == LinkAtName::Refuse ? FileRefusal::Link
                  : writing                   ? FileRefusal::CannotWrite
                                              : FileRefusal::CannotRead;
        break;
      case ENXIO:   // a FIFO without a reader, or a device without its driver
      case EISDIR:  // a folder opened for writing
        refusal = FileRefusal::NotRegular;
        break;
      default:
        refusal = writing ? FileRefusal::CannotWrite : FileRefusal::CannotRead;
    }
    return -1;
  }
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    refusal = known     ? FileRefusal::NotRegular
              : writing ? FileRefusal::CannotWrite
                        : FileRefusal::CannotRead;
    ::close(fd);
    return -1;
  }
  refusal = FileRefusal::None;
  return fd;
}

std::string refusalText(FileRefusal refusal, std::size_t mostBytes) {
  switch (refusal) {
    case FileRefusal::None:
      return "was used";
    case FileRefusal::Missing:
      return "does not exist";
    case FileRefusal::CannotRead:
      return "cannot be read";
    case FileRefusal::CannotWrite:
      return "cannot be written";
    case FileRefusal::Link:
      return "is a link, which is not followed";
    case FileRefusal::NotRegular:
      return "is a folder, FIFO, device or socket, not a regular file";
    case FileRefusal::TooLarge:
      return "is larger than " + std::to_string(mostBytes) + " bytes";
  }
  return "cannot be used";
}

bool appendToFile(const std::filesystem::path& path, std::string_view data, unsigned mode,
                  FileRefusal* refusal) {
  FileRefusal why = FileRefusal::None;
  const int fd =
      openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT, LinkAtName::Refuse, why, mode);
  if (fd >= 0) {
    const bool written = writeAll(fd, data);
    if (::close(fd) != 0 || !written) why = FileRefusal::CannotWrite;
  }
  if (refusal) *refusal = why;
  return why == FileRefusal::None;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::optional<std::string> readRegularFile(const std::filesystem::path& path, std::size_t mostBytes,
                                           FileRefusal* refusal, LinkAtName links) {
  const auto refuse = [refusal](FileRefusal why) -> std::optional<std::string> {
    if (refusal) *refusal = why;
    return std::nullopt;
  };
  FileRefusal opened = FileRefusal::None;
  const int fd = openRegularFile(path, O_RDONLY, links, opened);
  if (fd < 0) return refuse(opened);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return refuse(FileRefusal::CannotRead);
  if (static_cast<std::uintmax_t>(status.st_size) > mostBytes) {
    return refuse(FileRefusal::TooLarge);
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(FileRefusal::CannotRead);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > mostBytes) {
      return refuse(FileRefusal::TooLarge);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (refusal) *refusal = FileRefusal::None;
  return text;
}

std::optional<std::string> readKeptFile(const std::filesystem::path& path, std::size_t mostBytes) {
  FileRefusal refusal = FileRefusal::None;
  auto text = readRegularFile(path, mostBytes, &refusal, LinkAtName::Refuse);
  if (!text && refusal != FileRefusal::Missing) {
    if (auto line =
            refusalToSay(path, refusalText(refusal, mostBytes), "the library goes on without it")) {
      Environment::current().console()->printLine(*line);
    }
  } else {
    forgetRefusal(path);
  }
  return text;
}

std::optional<std::string> refusalToSay(const std::filesystem::path& path, const std::string& why,
                                        std::string_view then) {
  if (!saidRefusals().firstSaying(path, RefusedFile::at(path, why))) return std::nullopt;
  std::string line = "Tarvolin: ";
  line += path.string();
  line += ' ';
  line += why;
  line += "; ";
  line += then;
  return line;
}

void forgetRefusal(const std::filesystem::path& path) {
  saidRefusals().forget(path);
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
