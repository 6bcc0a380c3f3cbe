#include "platform/storage/RowCarry.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

using Bytes = std::vector<unsigned char>;

/// A name in SQL text, quoted.
std::string quotedName(std::string_view name) {
  std::string text(1, '"');
  for (char c : name) {
    text += c;
    if (c == '"') text += '"';
  }
  text += '"';
  return text;
}

/// One prepared statement, finalized at the end of the scope; null when it could not be made.
struct Prepared {
  Prepared(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      statement = nullptr;
    }
  }
  ~Prepared() { sqlite3_finalize(statement); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3_stmt* statement = nullptr;
};

/// Holds `value` in `slot` while it lives, and what the slot held before after.
template <typename T>
class Holding {
 public:
  Holding(T& slot, T value) : slot_(slot), was_(std::exchange(slot, value)) {}
  ~Holding() { slot_ = was_; }
  Holding(const Holding&) = delete;
  Holding& operator=(const Holding&) = delete;

 private:
  T& slot_;
  const T was_;
};

/// The one integer a statement gives (a pragma's); absent when it gives none.
std::optional<std::int64_t> integerOf(sqlite3* db, const std::string& sql) {
  const Prepared query(db, sql);
  if (!query.statement || sqlite3_step(query.statement) != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int64(query.statement, 0);
}

/// The big-endian number in the `bytes` bytes at `at`, all of which the caller has.
std::uint32_t bigEndian(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

/// SQLite's variable-length integer at `at`, which may run up to `end` (at most `end` itself):
/// its value, and in `length` the bytes it takes (0 when it runs past `end`).
std::uint64_t varint(const unsigned char* at, const unsigned char* end, std::size_t& length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 9 && i < static_cast<std::size_t>(end - at); ++i) {
    if (i == 8) {
      length = 9;
      return value << 8 | at[i];
    }
    value = value << 7 | (at[i] & 0x7f);
    if ((at[i] & 0x80) == 0) {
      length = i + 1;
      return value;
    }
  }
  length = 0;
  return 0;
}

/// The size of an open file of a connection; absent when it does not say.
std::optional<std::int64_t> sizeOf(sqlite3_file* file) {
  sqlite3_int64 size = 0;
  if (!file || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0) {
    return std::nullopt;
  }
  return size;
}

/// What the committed frames of a write-ahead log hold: where the latest copy of each page
/// lies in the log, and the page count the last commit claims (0: none).
struct LogFrames {
  std::unordered_map<std::uint32_t, std::int64_t> latest;
  std::uint32_t claimed = 0;
};

/// SQLite's checksum of the log, over `bytes` (a multiple of 8) in the words' byte order, going
/// on from `sum`.
void logChecksum(const unsigned char* bytes, std::size_t length, bool bigEndianWords,
                 std::array<std::uint32_t, 2>& sum) {
  const auto word = [&](std::size_t at) {
    const unsigned char* w = bytes + at;
    return bigEndianWords ? bigEndian(w, 4)
                          : std::uint32_t{w[0]} | std::uint32_t{w[1]} << 8 |
                                std::uint32_t{w[2]} << 16 | std::uint32_t{w[3]} << 24;
  };
  for (std::size_t at = 0; at + 8 <= length; at += 8) {
    sum[0] += word(at) + sum[1];
    sum[1] += word(at + 4) + sum[0];
  }
}

/// The frames of the log (read by `readAt(bytes, length, at)`, false past its end) that a commit
/// covers, as SQLite's recovery of the log finds them: frames count while they carry the log's
/// salt and their checksums hold. Each frame is read once, up to the log's end. `pageSize` is
/// the file's (0: the log's own).
template <typename ReadAt>
LogFrames committedFrames(const ReadAt& readAt, std::size_t pageSize) {
  LogFrames frames;
  unsigned char header[32];
  if (!readAt(header, sizeof header, 0)) return frames;
  const auto magic = bigEndian(header, 4);
  const std::size_t size = bigEndian(header + 8, 4);
  if ((magic & ~1u) != 0x377f0682 || size < 512 || size > 65'536 || (size & (size - 1)) != 0 ||
      (pageSize != 0 && size != pageSize)) {
    return frames;
  }
  const bool bigEndianWords = (magic & 1) != 0;
  std::array<std::uint32_t, 2> sum{};
  logChecksum(header, 24, bigEndianWords, sum);
  if (sum[0] != bigEndian(header + 24, 4) || sum[1] != bigEndian(header + 28, 4)) return frames;
  Bytes frame(24 + size);
  std::unordered_map<std::uint32_t, std::int64_t> uncommitted;
  for (std::int64_t at = sizeof header; readAt(frame.data(), frame.size(), at);
       at += static_cast<std::int64_t>(frame.size())) {
    const auto page = bigEndian(frame.data(), 4);
    if (page == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    logChecksum(frame.data(), 8, bigEndianWords, sum);
    logChecksum(frame.data() + 24, size, bigEndianWords, sum);
    if (sum[0] != bigEndian(frame.data() + 16, 4) || sum[1] != bigEndian(frame.data() + 20, 4)) {
      break;
    }
    uncommitted[page] = at + 24;
    if (const auto claimed = bigEndian(frame.data() + 4, 4); claimed != 0) {  // a commit
      for (const auto& [number, copy] : uncommitted) frames.latest[number] = copy;
      uncommitted.clear();
      frames.claimed = claimed;
    }
  }
  return frames;
}

/// What a file holds where it holds data (a hole holds none): its data's ranges of bytes, in
/// order, and their sum; and the size it claims, holes included. Read by a descriptor of its own,
/// opened without following a link or blocking, before any connection of the carry has the file
/// open (closing it drops no lock of one); nothing for what is not a regular file.
struct Held {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::int64_t bytes = 0;
  std::int64_t size = 0;
  /// Of a log: the page count its last commit claims, and the highest page its commits hold
  /// (0: none, or not a log).
  std::uint32_t claimed = 0;
  std::uint32_t highest = 0;

  /// Whether any byte from `from` up to `to` is data.
  bool holdsAny(std::int64_t from, std::int64_t to) const {
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), from,
                         [](std::int64_t at, const auto& range) { return at < range.second; });
    return after != ranges.end() && after->first < to;
  }
};

/// The ranges of the file's data, as the file system tells them (SEEK_DATA, SEEK_HOLE): one
/// range for the whole file where it does not tell.
void readRanges(int descriptor, Held& held) {
  for (std::int64_t at = 0; at < held.size;) {
    const off_t data = ::lseek(descriptor, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole from here on
    std::int64_t from = data < 0 ? at : data;
    off_t hole = data < 0 ? -1 : ::lseek(descriptor, data, SEEK_HOLE);
    std::int64_t to =
        hole < 0 || hole <= from ? held.size : std::min<std::int64_t>(hole, held.size);
    if (from >= held.size) break;
    held.ranges.emplace_back(from, to);
    held.bytes += to - from;
    at = to;
  }
}

/// What the file at the name holds; `log` also reads what the commits of a log claim and hold.
Held heldAt(const std::filesystem::path& file, bool log) {
  Held held;
  const int descriptor =
      ::open(noFollowName(file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return held;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    held.size = status.st_size;
    readRanges(descriptor, held);
    if (log) {
      const auto frames = committedFrames(
          [&](unsigned char* bytes, std::size_t length, std::int64_t at) {
            for (std::size_t done = 0; done < length;) {
              const auto n = ::pread(descriptor, bytes + done, length - done,
                                     static_cast<off_t>(at) + static_cast<off_t>(done));
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) return false;
              done += static_cast<std::size_t>(n);
            }
            return true;
          },
          0);
      held.claimed = frames.claimed;
      for (const auto& [page, at] : frames.latest) held.highest = std::max(held.highest, page);
    }
  }
  ::close(descriptor);
  return held;
}

/// The file system the carry's own read-only connection reads the file through: SQLite's own
/// ("unix", found by name at each use), but that
/// - it serves each page of the tables' trees as the carry's walk found it (the edits below):
///   a cell's payload no longer than its own overflow pages hold, so that no read of SQLite's
///   goes around a loop, and a leaf's cells no more than its bytes hold (serveOwnBytes);
/// - it holds the page count in the file's first page to the last page there, where SQLite would
///   take a larger one (see boundPageCount);
/// - the file and its log are opened read-only, the log's index is kept in the connection's
///   memory (nothing is made or written beside the file), and nothing is deleted.
namespace source {

/// A change to the bytes SQLite reads of one page: `bytes` in place of those at `at`.
struct Edit {
  std::size_t at = 0;
  std::string bytes;
};

/// What one carry knows of its file: what the file and its log hold, and how each page is
/// served. Made before SQLite opens the file, and kept by each file the connection opens.
struct Source {
  Held file, log;
  /// The edits of pages, by where the page's bytes begin in the file (or in the log, for a
  /// page read from there), in the order they were made.
  std::unordered_map<std::int64_t, std::vector<Edit>> fileEdits, logEdits;
  /// The reads of the file and its log that SQLite made (not the carry's walk).
  std::size_t sqliteReads = 0;
  /// The carry's walk reads the pages itself, now.
  bool walking = false;

  std::int64_t bytesThere() const { return file.bytes + log.bytes; }
};

/// The carry on this thread while it opens its connection.
thread_local Source* opening = nullptr;

/// SQLite's own file system, found by its name.
sqlite3_vfs* realVfs() {
  return sqlite3_vfs_find("unix");
}

enum class Kind { kFile, kLog, kOther };

struct File {
  sqlite3_file base;
  Source* source;
  Kind kind;
  /// The log's index, in this connection's memory: its regions, by number.
  std::vector<void*>* index;
  /// The real file system's own file, which follows this one in the space SQLite gives.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* own(sqlite3_file* file) {
  return reinterpret_cast<File*>(file);
}
sqlite3_file* realOf(sqlite3_file* file) {
  return own(file)->real();
}

/// Where `bytes` (`amount` of them) hold a database file's first page, holds its page count to
/// the last page there (the last of the file that holds any byte, or the highest a commit of the
/// log holds), where SQLite would take a larger one: the first page's count where it is valid,
/// else the pages that the log's last commit or the file's size claim. SQLite takes that count
/// for how long a record may be, and an inflated one lets a record that overflows into a page
/// pointing to itself claim gigabytes. A count SQLite finds damaged as it is (above what the log
/// or the file claim) reads as it is, as does every count of a healthy file, which the pages
/// there always reach.
void boundPageCount(const Source& source, void* bytes, int amount) {
  auto* page = static_cast<unsigned char*>(bytes);
  if (amount < 100 || std::memcmp(page, "SQLite format 3", 16) != 0) return;
  const std::int64_t size = bigEndian(page + 16, 2) == 1 ? 65'536 : bigEndian(page + 16, 2);
  if (size < 512) return;
  const auto pages = [&](std::int64_t bytes) {
    return static_cast<std::uint64_t>((bytes + size - 1) / size);
  };
  const std::uint64_t there = std::max<std::uint64_t>(
      {pages(source.file.ranges.empty() ? 0 : source.file.ranges.back().second), source.log.highest,
       1});
  const std::uint64_t claimed =
      source.log.claimed != 0 ? source.log.claimed : pages(source.file.size);
  const std::uint32_t count = bigEndian(page + 28, 4);
  const bool valid = count != 0 && std::memcmp(page + 24, page + 92, 4) == 0;
  const std::uint64_t taken = valid ? count : claimed;
  if (taken <= there || taken > claimed) return;
  const auto held = static_cast<std::uint32_t>(there);
  for (int i = 0; i < 4; ++i) page[28 + i] = static_cast<unsigned char>(held >> (24 - 8 * i));
  std::memcpy(page + 92, page + 24, 4);  // the count is as recent as the file's last change
}

/// Frees the log's index (shmMap makes it again where SQLite asks).
void freeIndex(sqlite3_file* file) {
  auto*& index = own(file)->index;
  if (!index) return;
  for (void* region : *index) sqlite3_free(region);
  delete index;
  index = nullptr;
}

int close(sqlite3_file* file) {
  freeIndex(file);
  return realOf(file)->pMethods->xClose(realOf(file));
}
int read(sqlite3_file* file, void* bytes, int amount, sqlite3_int64 at) {
  const int rc = realOf(file)->pMethods->xRead(realOf(file), bytes, amount, at);
  auto* source = own(file)->source;
  const auto kind = own(file)->kind;
  if (!source || kind == Kind::kOther || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)) {
    return rc;
  }
  if (!source->walking) ++source->sqliteReads;
  // A page is read whole from where it begins (a page of the log, from where its bytes begin).
  const auto& edits = kind == Kind::kFile ? source->fileEdits : source->logEdits;
  if (const auto found = edits.find(at); found != edits.end()) {
    auto* to = static_cast<char*>(bytes);
    for (const auto& edit : found->second) {
      if (edit.at < static_cast<std::size_t>(amount)) {
        edit.bytes.copy(to + edit.at,
                        std::min(edit.bytes.size(), static_cast<std::size_t>(amount) - edit.at));
      }
    }
  }
  if (rc == SQLITE_OK) boundPageCount(*source, bytes, amount);
  return rc;
}
// Nothing is written, truncated or synced.
int write(sqlite3_file*, const void*, int, sqlite3_int64) {
  return SQLITE_READONLY;
}
int truncate(sqlite3_file*, sqlite3_int64) {
  return SQLITE_READONLY;
}
int sync(sqlite3_file*, int) {
  return SQLITE_READONLY;
}
int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realOf(file)->pMethods->xFileSize(realOf(file), size);
}
int lock(sqlite3_file* file, int level) {
  return realOf(file)->pMethods->xLock(realOf(file), level);
}
int unlock(sqlite3_file* file, int level) {
  return realOf(file)->pMethods->xUnlock(realOf(file), level);
}
int reserved(sqlite3_file* file, int* out) {
  return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int control(sqlite3_file* file, int op, void* argument) {
  return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}
int sectorSize(sqlite3_file* file) {
  return realOf(file)->pMethods->xSectorSize(realOf(file));
}
int characteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
// The log's index lives in this connection's memory: nothing else reads the file aside, and a
// "-shm" file beside it (a link planted there, say) is never opened or written.
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** at) {
  *at = nullptr;
  auto*& index = own(file)->index;
  if (!index) index = new std::vector<void*>();
  const auto number = static_cast<std::size_t>(region);
  if (number >= index->size() || !(*index)[number]) {
    if (!extend) return SQLITE_OK;
    if (number >= index->size()) index->resize(number + 1, nullptr);
    void* memory = sqlite3_malloc(size);
    if (!memory) return SQLITE_NOMEM;
    std::memset(memory, 0, static_cast<std::size_t>(size));
    (*index)[number] = memory;
  }
  *at = (*index)[number];
  return SQLITE_OK;
}
int shmLock(sqlite3_file*, int, int, int) {
  return SQLITE_OK;  // one connection
}
void shmBarrier(sqlite3_file*) {
  // One connection reads the index: a lock taken and let go orders memory all the same.
  static std::mutex barrier;
  const std::lock_guard ordered(barrier);
}
int shmUnmap(sqlite3_file* file, int) {
  freeIndex(file);
  return SQLITE_OK;
}
// No page is mapped: each is read, so that it is served as the walk found it.
int fetch(sqlite3_file*, sqlite3_int64, int, void** at) {
  *at = nullptr;
  return SQLITE_OK;
}
int unfetch(sqlite3_file*, sqlite3_int64, void*) {
  return SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,        close,    read,    write,      truncate,        sync,   fileSize, lock,
    unlock,   reserved, control, sectorSize, characteristics, shmMap, shmLock,  shmBarrier,
    shmUnmap, fetch,    unfetch};

// A log that is not there reads as an empty one, which SQLite would otherwise make beside the
// file.
namespace absent {
int close(sqlite3_file*) {
  return SQLITE_OK;
}
int read(sqlite3_file*, void* bytes, int amount, sqlite3_int64) {
  std::memset(bytes, 0, static_cast<std::size_t>(amount));
  return SQLITE_IOERR_SHORT_READ;
}
int fileSize(sqlite3_file*, sqlite3_int64* size) {
  *size = 0;
  return SQLITE_OK;
}
int lock(sqlite3_file*, int) {
  return SQLITE_OK;
}
int reserved(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int control(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}
int sectorSize(sqlite3_file*) {
  return 4096;
}
int characteristics(sqlite3_file*) {
  return 0;
}
const sqlite3_io_methods kMethods = {
    1,       close,    read,    write,      truncate,        sync,    fileSize, lock,
    lock,    reserved, control, sectorSize, characteristics, nullptr, nullptr,  nullptr,
    nullptr, nullptr,  nullptr};
}  // namespace absent

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  auto* real = realVfs();
  auto* self = own(file);
  self->base.pMethods = nullptr;
  if (!real) return SQLITE_CANTOPEN;
  self->source = opening;
  self->index = nullptr;
  self->kind = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? Kind::kFile
               : (flags & SQLITE_OPEN_WAL) != 0   ? Kind::kLog
                                                  : Kind::kOther;
  if (self->kind != Kind::kOther) {
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  struct stat status {};
  if (self->kind == Kind::kLog && ::lstat(name, &status) != 0 && errno == ENOENT) {
    self->base.pMethods = &absent::kMethods;
    if (out) *out = flags;
    return SQLITE_OK;
  }
  const int rc = real->xOpen(real, name, self->real(), flags, out);
  if (self->real()->pMethods) self->base.pMethods = &kMethods;
  return rc;
}
int remove(sqlite3_vfs*, const char*, int) {
  return SQLITE_IOERR_DELETE;
}
// The rest is the real file system's, given itself.
int access(sqlite3_vfs*, const char* name, int flags, int* out) {
  auto* real = realVfs();
  return real ? real->xAccess(real, name, flags, out) : SQLITE_IOERR_ACCESS;
}
int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  auto* real = realVfs();
  return real ? real->xFullPathname(real, name, size, out) : SQLITE_CANTOPEN;
}
int randomness(sqlite3_vfs*, int size, char* out) {
  auto* real = realVfs();
  return real ? real->xRandomness(real, size, out) : 0;
}
int sleep(sqlite3_vfs*, int microseconds) {
  auto* real = realVfs();
  return real ? real->xSleep(real, microseconds) : 0;
}
int currentTime(sqlite3_vfs*, double* now) {
  auto* real = realVfs();
  return real ? real->xCurrentTime(real, now) : SQLITE_ERROR;
}
int lastError(sqlite3_vfs*, int size, char* out) {
  auto* real = realVfs();
  return real ? real->xGetLastError(real, size, out) : 0;
}
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
  auto* real = realVfs();
  return real && real->iVersion >= 2 && real->xCurrentTimeInt64 ? real->xCurrentTimeInt64(real, now)
                                                                : SQLITE_ERROR;
}

/// The file system's name, registered once (never as the default).
const char* vfsName() {
  static const char* name = [] {
    static sqlite3_vfs vfs{};
    const sqlite3_vfs* real = realVfs();
    if (!real) return static_cast<const char*>(nullptr);
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = "tarvolin-carry-source";
    vfs.xOpen = open;
    vfs.xDelete = remove;
    vfs.xAccess = access;
    vfs.xFullPathname = fullPathname;
    vfs.xRandomness = randomness;
    vfs.xSleep = sleep;
    vfs.xCurrentTime = currentTime;
    vfs.xGetLastError = lastError;
    vfs.xCurrentTimeInt64 = currentTimeInt64;
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return static_cast<const char*>(nullptr);
    // SQLite lists this one right after the default: should a host's default go, SQLite's own
    // must take its place, not this one, which only reads.
    if (sqlite3_vfs_find(nullptr) != real) sqlite3_vfs_register(realVfs(), 0);
    return vfs.zName;
  }();
  return name;
}

}  // namespace source

/// The pages of a database file as a connection that has begun to read sees them: a page's
/// latest committed copy in the write-ahead log, else the file's own, each served as the carry
/// edited it. They are read through the connection's own open files: a descriptor of the file
/// opened and closed beside them would drop the connection's locks on it. A page is there where
/// the file holds any of its bytes (a partial last page reads zero-filled, as SQLite reads it; a
/// hole holds none) or a commit of the log holds it; the page count SQLite takes may only narrow
/// that.
class Pages {
 public:
  Pages(sqlite3* db, source::Source& source) : source_(source) {
    // The page count begins the read, which opens the log.
    const auto size = integerOf(db, "PRAGMA page_size");
    const auto count = integerOf(db, "PRAGMA page_count");
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return;
    if (!file || !size || !count || *size < 512 || *size > 65'536 || *count < 1) return;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) {
      log = nullptr;
    }
    size_ = static_cast<std::size_t>(*size);
    claimed_ = static_cast<std::uint64_t>(*count);
    file_ = file;
    if (log && log->pMethods && sizeOf(log)) {
      const auto frames = committedFrames(
          [&](unsigned char* bytes, std::size_t length, std::int64_t at) {
            const Holding walking(source_.walking, true);
            return log->pMethods->xRead(log, bytes, static_cast<int>(length), at) == SQLITE_OK;
          },
          size_);
      logged_ = frames.latest;
      log_ = log;
    }
    Bytes first;
    if (!read(1, first) || size_ - first[20] < 480) {
      file_ = nullptr;
      return;
    }
    usable_ = size_ - first[20];
    const auto encoding = bigEndian(&first[56], 4);
    encoding_ = encoding == 2 ? SQLITE_UTF16LE : encoding == 3 ? SQLITE_UTF16BE : SQLITE_UTF8;
  }

  explicit operator bool() const { return file_ != nullptr; }
  /// The bytes of each page.
  std::size_t size() const { return size_; }
  /// The bytes of each page that the tree's pages use (the rest is reserved).
  std::size_t usable() const { return usable_; }
  /// The file's text encoding, as SQLite names it.
  int encoding() const { return encoding_; }
  /// How many page numbers a record of the pages met keeps as bits: no more than SQLite's page
  /// count, nor than the pages the bytes there make (a page number past them is rare, and kept
  /// by itself).
  std::uint64_t bitsFor() const {
    return file_ ? std::min<std::uint64_t>(
                       claimed_, static_cast<std::uint64_t>(source_.bytesThere()) / size_ + 1)
                 : 0;
  }

  /// Whether the page is there to read: in the file, or in a commit of the log.
  bool exists(std::uint32_t page) const {
    if (!file_ || page < 1 || page > claimed_) return false;
    const auto at = static_cast<std::int64_t>(page - 1) * static_cast<std::int64_t>(size_);
    return logged_.contains(page) ||
           source_.file.holdsAny(at, at + static_cast<std::int64_t>(size_));
  }

  /// Reads the page whole into `bytes`, as SQLite is served it; false when it does not read, or
  /// there is no such page.
  bool read(std::uint32_t page, Bytes& bytes) {
    if (!exists(page)) return false;
    bytes.resize(size_);
    const auto [from, at] = where(page);
    const Holding walking(source_.walking, true);
    const int rc = from->pMethods->xRead(from, bytes.data(), static_cast<int>(size_), at);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ;  // zero-filled past the file's end
  }

  /// Serves SQLite, and every later read, the page with `bytes` at `at` in place of its own.
  void edit(std::uint32_t page, std::size_t at, std::string bytes) {
    const auto [from, start] = where(page);
    auto& edits = from == log_ ? source_.logEdits : source_.fileEdits;
    edits[start].push_back({at, std::move(bytes)});
  }

 private:
  /// The open file the page is read from, and where in it its bytes begin.
  std::pair<sqlite3_file*, sqlite3_int64> where(std::uint32_t page) const {
    const auto logged = logged_.find(page);
    if (logged != logged_.end()) return {log_, logged->second};
    return {file_, static_cast<sqlite3_int64>(page - 1) * static_cast<sqlite3_int64>(size_)};
  }

  source::Source& source_;
  sqlite3_file* file_ = nullptr;
  sqlite3_file* log_ = nullptr;
  std::size_t size_ = 0;
  std::size_t usable_ = 0;
  std::uint64_t claimed_ = 0;  // the page count SQLite takes
  int encoding_ = SQLITE_UTF8;
  /// Page number to where its latest committed copy lies in the log.
  std::unordered_map<std::uint32_t, std::int64_t> logged_;
};

/// A key of a table's tree, as SQLite stores it: a row id, or the value of the first key column
/// of a table without row ids.
struct Key {
  int type = SQLITE_INTEGER;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or NULL
  /// An integer, or the bits of a real number.
  std::int64_t integer = 0;
  std::string bytes;  // text in the file's encoding, or a blob
};

double realOf(const Key& key) {
  double real = 0;
  std::memcpy(&real, &key.integer, sizeof real);
  return real;
}

/// An integer against a real number, by value, as SQLite compares them.
std::weak_ordering compareIntegerToReal(std::int64_t integer, double real) {
  if (real < -9'223'372'036'854'775'808.0) return std::weak_ordering::greater;
  if (real >= 9'223'372'036'854'775'808.0) return std::weak_ordering::less;
  const auto whole = static_cast<std::int64_t>(real);
  if (integer != whole) return integer <=> whole;
  const auto asReal = static_cast<double>(integer);
  if (asReal < real) return std::weak_ordering::less;
  if (asReal > real) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

/// SQLite's order of a column's values under the binary collation: NULL first, then numbers by
/// value, then text and blobs byte by byte. The order of a table's tree, and of its scans.
std::weak_ordering compare(const Key& a, const Key& b) {
  const auto rank = [](const Key& key) {
    switch (key.type) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return 1;
      case SQLITE_TEXT:
        return 2;
      case SQLITE_BLOB:
        return 3;
      default:
        return 0;
    }
  };
  if (rank(a) != rank(b)) return rank(a) <=> rank(b);
  if (rank(a) == 0) return std::weak_ordering::equivalent;
  if (rank(a) == 1) {
    if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return a.integer <=> b.integer;
    if (a.type == SQLITE_INTEGER) return compareIntegerToReal(a.integer, realOf(b));
    if (b.type == SQLITE_INTEGER) return 0 <=> compareIntegerToReal(b.integer, realOf(a));
    const double x = realOf(a), y = realOf(b);  // never NaN: SQLite reads that as NULL
    return x < y   ? std::weak_ordering::less
           : x > y ? std::weak_ordering::greater
                   : std::weak_ordering::equivalent;
  }
  const int bytes =
      std::memcmp(a.bytes.data(), b.bytes.data(), std::min(a.bytes.size(), b.bytes.size()));
  if (bytes != 0) return bytes <=> 0;
  return a.bytes.size() <=> b.bytes.size();
}

struct Before {
  bool operator()(const Key& a, const Key& b) const { return compare(a, b) < 0; }
};

/// The key in the column of the row a statement stands at, text in the file's encoding.
Key keyOf(sqlite3_stmt* row, int column, int encoding) {
  Key key;
  key.type = sqlite3_column_type(row, column);
  if (key.type == SQLITE_TEXT && encoding != SQLITE_UTF8) {
    // A copy of the value may be read in either order of UTF-16; the statement's own may not.
    sqlite3_value* value = sqlite3_value_dup(sqlite3_column_value(row, column));
    const void* text =
        encoding == SQLITE_UTF16LE ? sqlite3_value_text16le(value) : sqlite3_value_text16be(value);
    if (text) {
      key.bytes.assign(static_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_value_bytes16(value)));
    }
    sqlite3_value_free(value);
  } else if (key.type == SQLITE_TEXT || key.type == SQLITE_BLOB) {
    const auto* bytes = key.type == SQLITE_TEXT ? sqlite3_column_text(row, column)
                                                : sqlite3_column_blob(row, column);
    if (bytes) {
      key.bytes.assign(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    }
  } else if (key.type == SQLITE_FLOAT) {
    const double real = sqlite3_column_double(row, column);
    std::memcpy(&key.integer, &real, sizeof real);
  } else {
    key.integer = sqlite3_column_int64(row, column);
  }
  return key;
}

void bind(sqlite3_stmt* statement, int index, const Key& key, int encoding) {
  switch (key.type) {
    case SQLITE_INTEGER:
      sqlite3_bind_int64(statement, index, key.integer);
      break;
    case SQLITE_FLOAT:
      sqlite3_bind_double(statement, index, realOf(key));
      break;
    case SQLITE_TEXT:
      sqlite3_bind_text64(statement, index, key.bytes.data(), key.bytes.size(), SQLITE_TRANSIENT,
                          static_cast<unsigned char>(encoding));
      break;
    case SQLITE_BLOB:
      sqlite3_bind_blob64(statement, index, key.bytes.data(), key.bytes.size(), SQLITE_TRANSIENT);
      break;
    default:
      sqlite3_bind_null(statement, index);
  }
}

/// Keys, for a test of whether one is among them. Numbers, the most of them (a table of row ids
/// has no others), are kept as runs of consecutive ones: a table's ids mostly are, and a scan
/// reads them in order. Other keys mostly come in order too, and are then added at the end.
class KeySet {
 public:
  bool contains(const Key& key) const {
    if (key.type == SQLITE_INTEGER) {
      const auto after = firstRunAfter(runs_, key.integer);
      return after != runs_.begin() && std::prev(after)->second >= key.integer;
    }
    return std::binary_search(keys_.begin(), keys_.end(), key, Before{});
  }
  void add(Key key) {
    if (key.type != SQLITE_INTEGER) {
      if (keys_.empty() || Before{}(keys_.back(), key)) {
        keys_.push_back(std::move(key));
        return;
      }
      const auto at = std::lower_bound(keys_.begin(), keys_.end(), key, Before{});
      if (at == keys_.end() || Before{}(key, *at)) keys_.insert(at, std::move(key));
      return;
    }
    const std::int64_t id = key.integer;
    const auto after = firstRunAfter(runs_, id);
    const auto before = after == runs_.begin() ? runs_.end() : std::prev(after);
    if (before != runs_.end() && before->second >= id) return;
    // (No sum overflows: each side is past the other.)
    const bool joinsBefore = before != runs_.end() && before->second == id - 1;
    const bool joinsAfter = after != runs_.end() && after->first - 1 == id;
    if (joinsBefore && joinsAfter) {
      before->second = after->second;
      runs_.erase(after);
    } else if (joinsBefore) {
      before->second = id;
    } else if (joinsAfter) {
      after->first = id;
    } else {
      runs_.insert(after, {id, id});
    }
  }

 private:
  using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;  // first and last, in order

  /// The first of the runs (runs_, const or not) that begins past the id.
  template <typename Of>
  static auto firstRunAfter(Of& runs, std::int64_t id) -> decltype(runs.begin()) {
    return std::upper_bound(runs.begin(), runs.end(), id,
                            [](std::int64_t at, const auto& run) { return at < run.first; });
  }

  Runs runs_;
  std::vector<Key> keys_;
};

/// The keys of a table already read, by a scan or alone: none is read alone again.
class KeysRead {
 public:
  bool contains(const Key& key) const { return took_.contains(key) || missed_.contains(key); }
  /// Whether the key's row was read: by a scan, or alone where a row read.
  bool took(const Key& key) const { return took_.contains(key); }
  void scanned(Key key) { took_.add(std::move(key)); }
  void readAlone(Key key, bool took) { (took ? took_ : missed_).add(std::move(key)); }

 private:
  KeySet took_, missed_;
};

/// The two kinds of tree a table has: by row id, its rows on the leaves only; or, without row
/// ids, by its key, in the form of an index, whose inner pages hold rows as well.
enum class Tree { kRowIds, kKeys };

/// Keys of a tree between two bounds: past `from`, up to and with `through` (absent: no bound on
/// that side); or none at all.
struct Range {
  std::optional<Key> from, through;
  bool none = false;

  bool empty() const { return none || (from && through && compare(*from, *through) >= 0); }
};

/// A cell of a page of the tree: its key (absent where it does not read), and on an inner page
/// its child's page.
struct Cell {
  std::optional<Key> key;
  std::uint32_t child = 0;
};

/// A page of a table's tree as its bytes give it: an inner page with its cells and the child
/// right of them, a leaf with its cells, or neither (no cells).
struct TreePage {
  bool inner = false;
  std::vector<Cell> cells;  // in the page's order, one for each place its pointers give
  std::uint32_t right = 0;
};

/// Page numbers met, of pages there: those up to a bound as bits, any other by itself.
class PageSet {
 public:
  explicit PageSet(std::uint64_t bits) : bits_(static_cast<std::size_t>(bits) + 1) {}
  /// False when the page was met before.
  bool meet(std::uint32_t page) {
    if (page >= bits_.size()) return others_.insert(page).second;
    if (bits_[page]) return false;
    bits_[page] = true;
    return true;
  }
  bool contains(std::uint32_t page) const {
    return page < bits_.size() ? bits_[page] : others_.contains(page);
  }

 private:
  std::vector<bool> bits_;
  std::unordered_set<std::uint32_t> others_;
};

/// What one table's walk has met of the file's pages: the pages of its tree, each walked once,
/// and the pages its cells overflow to, each of which serves one chain. Another table's walk
/// keeps its own: a page that a damaged tree points into is still read for the tree it is of.
struct TablePages {
  explicit TablePages(const Pages& pages) : tree(pages.bitsFor()), overflow(pages.bitsFor()) {}
  PageSet tree, overflow;
};

/// SQLite's count of a cell's payload bytes, as its reader of cells takes it: up to nine bytes
/// of seven bits each, in 32 bits. Its value, and in `length` the bytes it takes (0 when it runs
/// past `end`).
std::uint32_t payloadSize(const unsigned char* at, const unsigned char* end, std::size_t& length) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 9 && i < static_cast<std::size_t>(end - at); ++i) {
    value = value << 7 | (at[i] & 0x7f);
    if ((at[i] & 0x80) == 0 || i == 8) {
      length = i + 1;
      return value;
    }
  }
  length = 0;
  return 0;
}

/// `value` as such a count in exactly `width` bytes (leading ones of no value where it needs
/// fewer), which it fits.
std::string payloadSizeBytes(std::uint32_t value, std::size_t width) {
  std::string bytes(width, '\0');
  for (std::size_t i = width; i-- > 0; value >>= 7) {
    bytes[i] = static_cast<char>((value & 0x7f) | (i + 1 < width ? 0x80 : 0));
  }
  return bytes;
}

/// A cell as its page lays it out.
struct Laid {
  std::uint16_t pointer = 0;          // the pointer to it, as the page gives it
  std::size_t at = 0;                 // where it begins on the page
  std::size_t end = 0;                // where its bytes on the page end
  std::uint32_t child = 0;            // an inner page's
  std::optional<std::int64_t> rowId;  // a tree of row ids'
  // Its payload, where it has one (all but an inner page of row ids) that the page holds.
  bool payload = false;
  std::size_t sizeAt = 0, sizeWidth = 0;  // where the page gives the payload's size
  std::uint32_t size = 0;
  std::size_t payloadAt = 0;
  std::uint32_t local = 0;  // the payload's bytes on the page

  bool overflows() const { return local < size; }
};

/// A page of a table's tree as it lays its cells out: one for each place its pointers give (in
/// the order of the first pointer to it), and of those with a payload, the ones the page keeps
/// as its own (see TreePages::layOut).
struct Layout {
  bool ofTheTree = false;
  bool inner = false;
  std::uint32_t right = 0;
  std::size_t header = 0;  // where its header begins
  std::size_t count = 0;   // the cells it claims
  std::vector<Laid> cells;
  std::vector<bool> kept;
};

/// Reads the pages of a table's tree.
class TreePages {
 public:
  TreePages(Pages& pages, Tree tree, CarryWork& work) : pages_(pages), tree_(tree), work_(work) {}

  /// The most cells SQLite reads on a page; it finds a page that claims more damaged.
  std::size_t mostCells() const { return (pages_.size() - 8) / 6; }

  /// How the page lays out its cells: none when it is no page of this tree. Of each place the
  /// pointers give one cell is made, with its payload where the page holds it. A page of cells
  /// that hold payloads (a leaf, or an inner page of a tree by key) keeps as its own the shortest
  /// of them, as many as SQLite reads on a page and together no longer than four pages: SQLite
  /// lays no two cells over the same bytes, but damage may point cells into one another, and read
  /// alike, a page's every pointer could cost its bytes again.
  Layout layOut(std::uint32_t page, const Bytes& bytes) {
    Layout layout;
    const std::size_t usable = pages_.usable();
    const bool rowIds = tree_ == Tree::kRowIds;
    layout.header = page == 1 ? 100 : 0;  // the first page holds the file's first
    const unsigned char kind = bytes[layout.header];
    layout.inner = kind == (rowIds ? 5 : 2);
    layout.ofTheTree = layout.inner || kind == (rowIds ? 13 : 10);
    if (!layout.ofTheTree) return layout;
    const std::size_t pointers = layout.header + (layout.inner ? 12 : 8);
    if (layout.inner) layout.right = bigEndian(bytes.data() + layout.header + 8, 4);
    layout.count = bigEndian(bytes.data() + layout.header + 3, 2);
    const std::size_t count = std::min(layout.count, (usable - pointers) / 2);
    if (++pass_ == 0 || seen_.size() < usable) {
      seen_.assign(usable, 0);
      pass_ = 1;
    }
    const unsigned char* end = bytes.data() + usable;
    for (std::size_t i = 0; i < count; ++i) {
      Laid cell;
      cell.pointer = static_cast<std::uint16_t>(bigEndian(bytes.data() + pointers + 2 * i, 2));
      // SQLite takes a pointer within the page, whatever bits past its size say.
      cell.at = cell.pointer & (pages_.size() - 1);
      if (cell.at >= usable || seen_[cell.at] == pass_) continue;
      seen_[cell.at] = pass_;
      std::size_t at = cell.at;
      if (layout.inner) {
        // An inner page's cell begins with its child's page number.
        if (usable - at < 4) continue;
        cell.child = bigEndian(bytes.data() + at, 4);
        at += 4;
      }
      std::size_t length = 0;
      if (rowIds && layout.inner) {
        // The row id alone.
        const auto id = varint(bytes.data() + at, end, length);
        if (length > 0) cell.rowId = static_cast<std::int64_t>(id);
        cell.end = at + length;
        layout.cells.push_back(cell);
        continue;
      }
      // A leaf of row ids gives its payload's size, then the row id; a tree by key, the size of
      // the record that holds the key.
      const auto size = payloadSize(bytes.data() + at, end, length);
      if (length > 0) {
        cell.sizeAt = at;
        cell.sizeWidth = length;
        at += length;
        if (rowIds) {
          const auto id = varint(bytes.data() + at, end, length);
          if (length > 0) cell.rowId = static_cast<std::int64_t>(id);
          at += length;
        }
      }
      if (length > 0) {
        const std::uint32_t local = localOf(size);
        const std::size_t bytesHere = local + (local < size ? 4 : 0);
        if (bytesHere <= usable - at) {
          cell.payload = true;
          cell.size = size;
          cell.payloadAt = at;
          cell.local = local;
          cell.end = at + bytesHere;
        }
      }
      layout.cells.push_back(cell);
    }
    keep(layout);
    return layout;
  }

  /// The page's cells, with their keys, as the walk reads them: a leaf's that the page keeps, an
  /// inner page's all (but keys only of those it keeps).
  TreePage parse(std::uint32_t page, const Bytes& bytes) {
    const auto layout = layOut(page, bytes);
    TreePage parsed;
    parsed.inner = layout.inner;
    parsed.right = layout.right;
    for (std::size_t i = 0; i < layout.cells.size(); ++i) {
      const auto& laid = layout.cells[i];
      if (!layout.inner && !layout.kept[i]) continue;
      Cell cell;
      cell.child = laid.child;
      if (laid.rowId) {
        cell.key = Key{SQLITE_INTEGER, *laid.rowId, {}};
      } else if (tree_ == Tree::kKeys && laid.payload && layout.kept[i]) {
        cell.key = readKey(bytes, laid);
      }
      parsed.cells.push_back(std::move(cell));
    }
    return parsed;
  }

 private:
  /// How much of a payload of `size` bytes a page of this tree holds itself, as SQLite's file
  /// format gives it.
  std::uint32_t localOf(std::uint32_t size) const {
    const std::uint64_t usable = pages_.usable();
    const std::uint64_t most = tree_ == Tree::kRowIds ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
    if (size <= most) return size;
    const std::uint64_t spill = least + (size - least) % (usable - 4);
    return static_cast<std::uint32_t>(spill <= most ? spill : least);
  }

  /// Marks the cells the page keeps as its own (see layOut): of those with a payload the page
  /// holds, the shortest; one whose payload runs past the page costs nothing (SQLite finds it
  /// damaged, and reads no cell past it in a scan) and stays.
  void keep(Layout& layout) const {
    layout.kept.assign(layout.cells.size(), true);
    if (layout.inner && tree_ == Tree::kRowIds) return;  // no payloads
    std::vector<std::size_t> shortest(layout.cells.size());
    std::iota(shortest.begin(), shortest.end(), std::size_t{0});
    const auto length = [&](std::size_t i) {
      return layout.cells[i].payload ? layout.cells[i].end - layout.cells[i].at : 0;
    };
    std::stable_sort(shortest.begin(), shortest.end(),
                     [&](std::size_t a, std::size_t b) { return length(a) < length(b); });
    std::size_t bytes = 0, kept = 0;
    for (const auto i : shortest) {
      bytes += length(i);
      layout.kept[i] = kept < mostCells() && bytes <= kPagesOfCells * pages_.usable();
      if (layout.kept[i]) ++kept;
    }
  }

  /// The key of a record on a page of a tree by key (its first value), read on into the pages it
  /// overflows to where the page holds less of it; absent when it does not read. The record is as
  /// long as SQLite is served it: no longer than its own overflow pages hold.
  std::optional<Key> readKey(const Bytes& bytes, const Laid& cell) {
    const unsigned char* record = bytes.data() + cell.payloadAt;
    // The record's header begins with its own size and the first value's type, which the page
    // holds (it holds at least the least part of a record any page holds).
    std::size_t length = 0;
    const auto headerSize = varint(record, record + cell.local, length);
    if (length == 0) return std::nullopt;
    std::size_t typeLength = 0;
    const auto type = varint(record + length, record + cell.local, typeLength);
    if (typeLength == 0 || headerSize > cell.size || length + typeLength > headerSize ||
        type == 10 || type == 11 || valueSize(type) > cell.size - headerSize) {
      return std::nullopt;
    }
    const std::uint64_t reach = headerSize + valueSize(type);
    // Grown only by the bytes read, never to what the record claims.
    Bytes read(record, record + std::min<std::uint64_t>(cell.local, reach));
    std::uint32_t next = read.size() < reach ? bigEndian(record + cell.local, 4) : 0;
    Bytes overflow;
    while (read.size() < reach) {
      if (!pages_.read(next, overflow)) return std::nullopt;
      ++work_.overflowPages;
      const auto take = std::min<std::uint64_t>(pages_.usable() - 4, reach - read.size());
      read.insert(read.end(), overflow.data() + 4, overflow.data() + 4 + take);
      next = bigEndian(overflow.data(), 4);
    }
    return valueAt(read.data() + headerSize, type);
  }

  /// The bytes a value of a record's type takes.
  static std::uint64_t valueSize(std::uint64_t type) {
    static constexpr std::uint64_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    return type < 10 ? kFixed[type] : (type - 12) / 2;
  }

  /// The value of a record's type (not 10 or 11) at `value`, which holds all of it.
  static Key valueAt(const unsigned char* value, std::uint64_t type) {
    Key key;
    if (type >= 12) {
      key.type = type % 2 == 0 ? SQLITE_BLOB : SQLITE_TEXT;
      key.bytes.assign(reinterpret_cast<const char*>(value), valueSize(type));
      return key;
    }
    std::uint64_t bits = 0;
    const auto bytes = valueSize(type);
    for (std::uint64_t i = 0; i < bytes; ++i) bits = bits << 8 | value[i];
    if (type == 0) {
      key.type = SQLITE_NULL;
    } else if (type == 7) {
      key.type = SQLITE_FLOAT;
      key.integer = static_cast<std::int64_t>(bits);
      if (std::isnan(realOf(key))) key.type = SQLITE_NULL;  // as SQLite reads it
    } else if (type >= 8) {
      key.integer = type == 9 ? 1 : 0;
    } else {
      // Big-endian, sign-extended from its width.
      if (bytes < 8 && (value[0] & 0x80) != 0) bits |= ~std::uint64_t{0} << (8 * bytes);
      key.integer = static_cast<std::int64_t>(bits);
    }
    return key;
  }

  /// The bytes of a page's cells it keeps, in pages.
  static constexpr std::size_t kPagesOfCells = 4;

  Pages& pages_;
  const Tree tree_;
  CarryWork& work_;
  /// By place on a page, the layout that last met a pointer to it: each place is read once.
  std::vector<std::uint32_t> seen_;
  std::uint32_t pass_ = 0;
};

/// Serves each page of the table's tree, from now on, as its own bytes hold it (each page once),
/// and changes no byte SQLite reads of a cell it serves but that cell's own:
/// - each cell SQLite meets (a leaf's kept, an inner page's all) with no more payload than the
///   overflow pages it has to itself hold. A chain of overflow pages ends, for this, at a page
///   that is not there (where SQLite ends it too), that this table's tree holds, or that the
///   chain of another cell of this table took first. Where that is before the last page the
///   cell's payload needs, its size is served as what the pages before hold (none: what the page
///   holds of it), its layout on the page unchanged; where the bytes of its size are not its
///   alone (another cell SQLite meets lies over them, or the page's pointers), its chain is ended
///   at its last page of its own, or at the cell where it has none; failing that, a leaf is
///   served without it;
/// - a leaf without the cells it does not keep (TreePages::layOut), and then without those that
///   begin among its pointers, which change with them; otherwise (a search of it then goes as on
///   the file) and where it claims more cells than SQLite reads on a page, as it is.
/// So SQLite reads no record around a loop or through another's pages, and a key that loops
/// costs a search its own bytes once. Runs before SQLite reads anything of the table's.
void serveOwnBytes(Pages& pages, Tree tree, std::uint32_t root, CarryWork& work) {
  TablePages met(pages);
  TreePages reader(pages, tree, work);
  std::vector<std::uint32_t> next{root};
  Bytes bytes, overflow;
  std::vector<int> over;  // by byte of a page, the served cells that lie over it
  const std::size_t usable = pages.usable();
  const std::uint64_t perPage = usable - 4;
  while (!next.empty()) {
    const auto page = next.back();
    next.pop_back();
    if (!pages.exists(page) || !met.tree.meet(page)) continue;
    ++work.treePages;
    if (!pages.read(page, bytes)) continue;
    const auto layout = reader.layOut(page, bytes);
    if (!layout.ofTheTree) continue;
    auto served = layout.kept;
    if (layout.inner) served.assign(layout.cells.size(), true);
    // Where the page's cells begin: past its header and its pointers.
    const std::size_t first = layout.header + (layout.inner ? 12 : 8) + 2 * layout.count;
    over.clear();
    const auto alone = [&](std::size_t from, std::size_t to) {
      if (over.empty()) {
        over.assign(usable + 1, 0);
        for (std::size_t i = 0; i < layout.cells.size(); ++i) {
          if (!served[i]) continue;
          const auto& cell = layout.cells[i];
          ++over[cell.at];
          --over[cell.payload ? cell.end : usable];  // one that runs past: to the page's end
        }
        for (std::size_t at = 1; at <= usable; ++at) over[at] += over[at - 1];
      }
      return from >= first && std::all_of(over.begin() + static_cast<std::ptrdiff_t>(from),
                                          over.begin() + static_cast<std::ptrdiff_t>(to),
                                          [](int cells) { return cells == 1; });
    };
    for (std::size_t i = 0; i < layout.cells.size(); ++i) {
      const auto& cell = layout.cells[i];
      if (!served[i] || !cell.payload || !cell.overflows()) continue;
      const std::uint64_t needed = (cell.size - cell.local + perPage - 1) / perPage;
      const std::size_t pointer = cell.payloadAt + cell.local;  // of the first overflow page
      std::uint64_t own = 0;
      std::uint32_t last = 0, chain = bigEndian(bytes.data() + pointer, 4);
      for (; own < needed; chain = bigEndian(overflow.data(), 4)) {
        if (!pages.exists(chain) || met.tree.contains(chain) || !met.overflow.meet(chain)) {
          break;
        }
        ++work.overflowPages;
        if (!pages.read(chain, overflow)) break;
        ++own;
        last = chain;
      }
      // SQLite ends a chain at a page that is not there itself.
      if (own == needed || !pages.exists(chain)) continue;
      ++work.cutCells;
      if (alone(cell.sizeAt, cell.sizeAt + cell.sizeWidth)) {
        const auto size = static_cast<std::uint32_t>(cell.local + own * perPage);
        pages.edit(page, cell.sizeAt, payloadSizeBytes(size, cell.sizeWidth));
      } else if (own > 0) {
        pages.edit(last, 0, std::string(4, '\0'));
      } else if (alone(pointer, pointer + 4)) {
        pages.edit(page, pointer, std::string(4, '\0'));
      } else if (!layout.inner) {
        served[i] = false;
      }
    }
    if (layout.inner) {
      // The first child on top: the pages are met in the tree's order.
      next.push_back(layout.right);
      for (auto cell = layout.cells.rbegin(); cell != layout.cells.rend(); ++cell) {
        next.push_back(cell->child);
      }
      continue;
    }
    // A leaf keeps its cells as they are (a search of it goes as on the file) unless it leaves
    // one off; one SQLite reads none of is left as it is.
    if (layout.count > reader.mostCells() || std::ranges::find(served, false) == served.end()) {
      continue;
    }
    std::string pointers;
    for (std::size_t i = 0; i < layout.cells.size(); ++i) {
      if (!served[i] || layout.cells[i].at < first) continue;
      pointers += static_cast<char>(layout.cells[i].pointer >> 8);
      pointers += static_cast<char>(layout.cells[i].pointer & 0xff);
    }
    const std::size_t cells = pointers.size() / 2;
    pages.edit(page, layout.header + 3,
               {static_cast<char>(cells >> 8), static_cast<char>(cells & 0xff)});
    pages.edit(page, layout.header + 8, std::move(pointers));
    work.droppedCells += layout.count - cells;
  }
}

/// Copies the rows of a table that read into `into`, leaf by leaf.
class TableCopy {
 public:
  /// `position` is what orders the table's tree: "rowid", or its first key column, quoted.
  TableCopy(sqlite3* from, sqlite3* into, const std::string& table, const std::string& position,
            Tree tree, Pages& pages, CarryWork& work)
      : into_(into), tree_(tree), pages_(pages), work_(work) {
    const std::string rows =
        "SELECT *, " + position + " FROM " + quotedName(table) + " NOT INDEXED";
    const std::string order = " ORDER BY " + position;
    const std::string lower = position + " > ?1", upper = position + " <= ?2";
    // By the bounds a range has: none, a lower one, an upper one, both. The lower bound is where
    // SQLite's scan begins, so no row below it is read and passed over.
    ranges_[0] = std::make_unique<Prepared>(from, rows + order);
    ranges_[1] = std::make_unique<Prepared>(from, rows + " WHERE " + lower + order);
    ranges_[2] = std::make_unique<Prepared>(from, rows + " WHERE " + upper + order);
    ranges_[3] =
        std::make_unique<Prepared>(from, rows + " WHERE " + lower + " AND " + upper + order);
    back_ = std::make_unique<Prepared>(from, rows + order + " DESC");
    point_ = std::make_unique<Prepared>(from, rows + " WHERE " + position + " = ?1");
    if (!ranges_[0]->statement) return;
    // Each row goes in with its columns and, in a table of row ids, its row id: a row read twice
    // goes in once, whether a column of the table holds its row id or not.
    std::string names, marks;
    const int values = columns() + (tree_ == Tree::kRowIds ? 1 : 0);
    for (int c = 0; c < values; ++c) {
      names += (c == 0 ? "" : ", ") +
               (c < columns() ? quotedName(sqlite3_column_name(ranges_[0]->statement, c))
                              : std::string("rowid"));
      marks += (c == 0 ? "?" : ", ?") + std::to_string(c + 1);
    }
    insert_ = std::make_unique<Prepared>(into, "INSERT OR IGNORE INTO " + quotedName(table) + " (" +
                                                   names + ") VALUES (" + marks + ")");
  }

  /// Whether the table reads in this order at all, and the target takes its rows.
  bool ready() const {
    return std::ranges::all_of(ranges_, [](const auto& range) { return range->statement; }) &&
           back_->statement && point_->statement && insert_ && insert_->statement;
  }

  /// Copies the rows of the tree under `root` (0: not known, the table is then read in one scan).
  /// The tree is walked depth first, each page once: an inner page gives each child the keys
  /// past the greatest key to its left, up to its own cell's, within the page's own; a page met
  /// again is passed over (its keys were read where it was met first). Each leaf's keys are
  /// scanned, then each key written on it that no scan read is read alone; so are the keys of an
  /// inner page of a tree by key (which holds rows), once its children are done. Last, the rows
  /// from the table's last one back are read until one already read: those past a key that no
  /// search gets by.
  void run(std::uint32_t root) {
    if (!pages_ || root == 0) {
      scan(Range{});
    } else {
      walk(root);
    }
    if (going_) scanBack();
  }

  Tree tree() const { return tree_; }
  std::size_t carried() const { return carried_; }
  /// False once a row could not be written or the transaction of `into` ended.
  bool going() const { return going_; }

 private:
  void walk(std::uint32_t root) {
    TablePages met(pages_);
    TreePages tree(pages_, tree_, work_);
    struct Inner {
      TreePage page;
      Range range;
      std::size_t next = 0;
      std::optional<Key> past;  // the greatest key left of the next child, or the range's bound
    };
    std::vector<Inner> path;
    const auto enter = [&](std::uint32_t number, Range range) {
      // A page that is not there is met as often as pointers lead to it: it leads nowhere.
      if (pages_.exists(number) && !met.tree.meet(number)) return;
      ++work_.treePages;
      Bytes bytes;
      TreePage page;
      if (pages_.read(number, bytes)) page = tree.parse(number, bytes);
      if (page.inner) {
        auto past = range.from;
        path.push_back({std::move(page), std::move(range), 0, std::move(past)});
        return;
      }
      // A leaf, or a page that does not read as one of this tree: what reads there in the
      // range is SQLite's to say.
      if (!range.empty()) scan(range, twice(page.cells));
      readAlone(page.cells);
    };
    enter(root, Range{});
    while (going_ && !path.empty()) {
      auto& at = path.back();
      if (at.next > at.page.cells.size()) {
        if (tree_ == Tree::kKeys) readAlone(at.page.cells);
        path.pop_back();
        continue;
      }
      Range range;
      std::uint32_t child = at.page.right;
      if (at.next < at.page.cells.size()) {
        const auto& cell = at.page.cells[at.next];
        child = cell.child;
        if (cell.key) {
          range.from = at.past;
          range.through = at.range.through && compare(*at.range.through, *cell.key) < 0
                              ? at.range.through
                              : cell.key;
          if (!at.past || compare(*at.past, *cell.key) < 0) at.past = cell.key;
        } else {
          // Keys unknown: the child is walked for its own keys, and scanned in no range.
          range.none = true;
        }
      } else {
        range.from = at.past;
        range.through = at.range.through;
      }
      ++at.next;
      enter(child, std::move(range));  // may grow the path
    }
  }

  /// Copies the rows that read within the range, in order: up to the first row that is not past
  /// the one before it (or the range's lower bound), or past its upper bound, or does not read.
  /// Rows out of order mean damage; those after them are on pages the walk reaches itself. A row
  /// goes in once the next one is in order (or the scan ends there): one followed by a row out of
  /// order may be a damaged cell that reads as another's key, and is left to a read of that key
  /// alone.
  ///
  /// A key that two cells of the leaf give (one of them damaged, which a scan may meet first) is
  /// passed over: the row SQLite reads by that key is the one carried, read alone.
  void scan(const Range& range, const std::vector<Key>& twice = {}) {
    ++work_.scans;
    sqlite3_stmt* rows = ranges_[(range.from ? 1 : 0) + (range.through ? 2 : 0)]->statement;
    if (range.from) bind(rows, 1, *range.from, pages_.encoding());
    if (range.through) bind(rows, 2, *range.through, pages_.encoding());
    std::optional<Key> last = range.from;
    bool held = false;  // the row of `last` is taken, not yet put in
    while (going_ && sqlite3_step(rows) == SQLITE_ROW) {
      ++work_.rowsStepped;
      auto key = keyOf(rows, columns(), pages_.encoding());
      if (last && compare(key, *last) <= 0) {
        held = false;
        break;
      }
      if (range.through && compare(key, *range.through) > 0) break;
      if (held) putScanned(std::move(*last));
      held = !std::binary_search(twice.begin(), twice.end(), key, Before{});
      if (held) take(rows);
      last = std::move(key);
    }
    if (held && going_) putScanned(std::move(*last));
    sqlite3_reset(rows);
    sqlite3_clear_bindings(rows);
  }

  /// Copies the rows from the table's last one back, in order, up to the first one already read,
  /// or out of order, or that does not read. A row goes in once the next one is in order (or the
  /// scan ends there); one followed by a row out of order is read alone by its key.
  void scanBack() {
    ++work_.scans;
    sqlite3_stmt* rows = back_->statement;
    std::optional<Key> last;
    bool held = false;
    while (going_ && sqlite3_step(rows) == SQLITE_ROW) {
      ++work_.rowsStepped;
      auto key = keyOf(rows, columns(), pages_.encoding());
      if (read_.took(key)) break;
      if (last && compare(key, *last) >= 0) {
        held = false;
        break;
      }
      if (held) put();
      take(rows);
      held = true;
      last = std::move(key);
    }
    if (held && going_) put();
    sqlite3_reset(rows);
    if (!held && last && going_) readKeyAlone(*last);
  }

  /// The keys that more than one of the cells give, in order.
  static std::vector<Key> twice(const std::vector<Cell>& cells) {
    std::vector<Key> keys, twice;
    for (const auto& cell : cells) {
      if (cell.key) keys.push_back(*cell.key);
    }
    std::sort(keys.begin(), keys.end(), Before{});
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (compare(keys[i - 1], keys[i]) == 0 &&
          (twice.empty() || compare(twice.back(), keys[i]) < 0)) {
        twice.push_back(keys[i]);
      }
    }
    return twice;
  }

  void putScanned(Key key) {
    put();
    read_.scanned(std::move(key));
  }

  /// Reads alone each key of the cells that no scan read, nor a read of it alone before.
  void readAlone(const std::vector<Cell>& cells) {
    for (const auto& cell : cells) {
      if (!going_) return;
      if (cell.key && !read_.contains(*cell.key)) readKeyAlone(*cell.key);
    }
  }

  /// Copies the first row the key gives, if it reads.
  void readKeyAlone(const Key& key) {
    ++work_.pointQueries;
    bind(point_->statement, 1, key, pages_.encoding());
    const bool row = sqlite3_step(point_->statement) == SQLITE_ROW;
    if (row) {
      ++work_.rowsStepped;
      take(point_->statement);
      put();
    }
    sqlite3_reset(point_->statement);
    sqlite3_clear_bindings(point_->statement);
    read_.readAlone(key, row);
  }

  /// Each row is read with its position after its columns.
  int columns() const { return sqlite3_column_count(ranges_[0]->statement) - 1; }

  /// Takes the values of the row the statement stands at, to be put in the target next.
  void take(sqlite3_stmt* rows) {
    const int values = columns() + (tree_ == Tree::kRowIds ? 1 : 0);
    for (int c = 0; c < values; ++c) {
      const int type = sqlite3_column_type(rows, c);
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        work_.rowBytes += static_cast<std::size_t>(sqlite3_column_bytes(rows, c));
      }
      sqlite3_bind_value(insert_->statement, c + 1, sqlite3_column_value(rows, c));
    }
  }

  /// Puts the row taken last in the target.
  void put() {
    sqlite3_stmt* insert = insert_->statement;
    const int step = sqlite3_step(insert);
    if (step == SQLITE_DONE && sqlite3_changes(into_) > 0) ++carried_;
    sqlite3_reset(insert);
    // Only a row the table refuses (its checks or its triggers) is left out. Any other failure (a
    // full disk, an I/O error) may leave the transaction open without the row: the carry ends
    // there, and is rolled back rather than committed without it.
    going_ = (step == SQLITE_DONE || (step & 0xff) == SQLITE_CONSTRAINT) &&
             !sqlite3_get_autocommit(into_);
  }

  sqlite3* into_;
  const Tree tree_;
  Pages& pages_;
  CarryWork& work_;
  std::array<std::unique_ptr<Prepared>, 4> ranges_;
  std::unique_ptr<Prepared> back_;
  std::unique_ptr<Prepared> point_;
  std::unique_ptr<Prepared> insert_;
  KeysRead read_;
  std::size_t carried_ = 0;
  bool going_ = true;
};

/// The name of the first column of the table's primary key, if it has one.
std::optional<std::string> firstKeyColumn(sqlite3* db, const std::string& table) {
  Prepared column(db, "SELECT name FROM pragma_table_info(?1) WHERE pk = 1");
  if (!column.statement) return std::nullopt;
  sqlite3_bind_text(column.statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(column.statement) != SQLITE_ROW) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(column.statement, 0));
  return name ? std::optional<std::string>(name) : std::nullopt;
}

/// The root page of the table's tree; 0 when it is not known.
std::uint32_t rootPage(sqlite3* db, const std::string& table) {
  Prepared root(db, "SELECT rootpage FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!root.statement) return 0;
  sqlite3_bind_text(root.statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(root.statement) != SQLITE_ROW) return 0;
  const auto page = sqlite3_column_int64(root.statement, 0);
  return page > 0 && page <= std::numeric_limits<std::uint32_t>::max()
             ? static_cast<std::uint32_t>(page)
             : 0;
}

/// The copy of the table's rows: read by row id, or (a table without row ids) by its first key
/// column; null when it reads neither way or the target does not take its rows.
std::unique_ptr<TableCopy> copyOf(sqlite3* from, sqlite3* into, const std::string& table,
                                  Pages& pages, CarryWork& work) {
  auto copy = std::make_unique<TableCopy>(from, into, table, "rowid", Tree::kRowIds, pages, work);
  if (copy->ready()) return copy;
  const auto key = firstKeyColumn(from, table);
  if (!key) return nullptr;
  copy = std::make_unique<TableCopy>(from, into, table, quotedName(*key), Tree::kKeys, pages, work);
  return copy->ready() ? std::move(copy) : nullptr;
}

/// Keeps each table's row numbering (AUTOINCREMENT) in `into` at least where it was in `from`.
void carrySequences(sqlite3* from, sqlite3* into, const std::vector<std::string>& tables) {
  Prepared sequences(from, "SELECT name, seq FROM sqlite_sequence");
  Prepared raise(into, "UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2");
  Prepared add(into,
               "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 "
               "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)");
  if (!sequences.statement || !raise.statement || !add.statement) return;
  while (sqlite3_step(sequences.statement) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(sequences.statement, 0));
    if (!name || std::find(tables.begin(), tables.end(), name) == tables.end()) continue;
    for (auto* statement : {raise.statement, add.statement}) {
      sqlite3_bind_value(statement, 1, sqlite3_column_value(sequences.statement, 0));
      sqlite3_bind_value(statement, 2, sqlite3_column_value(sequences.statement, 1));
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
  }
}

}  // namespace

std::optional<std::size_t> carryRows(sqlite3* into, const std::filesystem::path& from,
                                     const std::vector<std::string>& tables, CarryWork* work) {
  // What is there, before SQLite reads the first page.
  source::Source there;
  there.file = heldAt(from, false);
  if (there.file.size == 0 || !source::vfsName()) return 0;
  there.log = heldAt(std::filesystem::path(from.string() + "-wal"), true);
  // The files the connection opens serve what the carry knows of them.
  const Holding opening(source::opening, &there);
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(noFollowName(from).c_str(), &source,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                      source::vfsName()) != SQLITE_OK) {
    sqlite3_close_v2(source);
    return 0;
  }
  // No text or blob is longer than the file and its log hold.
  sqlite3_limit(source, SQLITE_LIMIT_LENGTH,
                static_cast<int>(std::clamp<std::int64_t>(there.bytesThere(), 1,
                                                          std::numeric_limits<int>::max())));
  std::optional<std::size_t> carried;
  CarryWork done;
  sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr);
  {
    Pages pages(source, there);
    std::vector<std::pair<std::unique_ptr<TableCopy>, std::uint32_t>> copies;
    for (const auto& table : tables) {
      if (auto copy = copyOf(source, into, table, pages, done)) {
        copies.emplace_back(std::move(copy), rootPage(source, table));
      }
    }
    if (pages) {
      for (const auto& [copy, root] : copies) {
        if (root != 0) serveOwnBytes(pages, copy->tree(), root, done);
      }
    }
    // SQLite reads every page anew from here on, each as it is served now. One read transaction
    // for the rest: every page is read as of one moment, and the pages read beside SQLite are
    // those its reads see.
    sqlite3_exec(source, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_db_release_memory(source);
    sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_exec(into, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      std::size_t copied = 0;
      bool going = true;
      for (const auto& [copy, root] : copies) {
        if (!going) break;
        copy->run(root);
        copied += copy->carried();
        going = copy->going();
      }
      if (going) carrySequences(source, into, tables);
      if (going && sqlite3_exec(into, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        carried = copied;
      } else if (!sqlite3_get_autocommit(into)) {
        sqlite3_exec(into, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
    int hits = 0, highest = 0;
    sqlite3_db_status(source, SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
    done.sqlitePages = static_cast<std::size_t>(hits) + there.sqliteReads;
  }
  sqlite3_close_v2(source);
  if (work) *work = done;
  return carried;
}

}  // namespace tarvolin::platform
