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
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

/// The page count the last commit of the log claims (0: none, or no regular file there). Read by
/// a descriptor of its own, opened without following a link or blocking, before any connection
/// of the carry has the file open: closing it drops no lock of one.
std::uint32_t logClaim(const std::filesystem::path& log) {
  const int descriptor =
      ::open(noFollowName(log).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return 0;
  struct stat status {};
  std::uint32_t claimed = 0;
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    claimed = committedFrames(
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
                  0)
                  .claimed;
  }
  ::close(descriptor);
  return claimed;
}

/// The files the carry's own read-only connection reads through: the default VFS's, but for the
/// page count in the file's first page where a commit of the log claims as many pages and more
/// than the file and its log hold together: it reads as the pages they hold. SQLite takes that
/// count for how long a record may be, and trusting an inflated one would read a record that
/// overflows into a page pointing to itself for as long as the claimed pages could hold
/// (gigabytes), each time a search compares a key with it; held to the bytes there, it finds
/// such a record damaged. A count SQLite takes for damage (one above the log's claim) reads as
/// it is, as does every count of a healthy file, which the bytes there always hold.
namespace source {

/// What the carry on this thread knows of its file before SQLite reads it: the bytes of the
/// file and its log, and the page count the log's last commit claims (0: none).
struct Bounds {
  std::int64_t bytesThere = 0;
  std::uint32_t logClaimed = 0;
};
thread_local Bounds bounds;

struct File {
  sqlite3_file base;
  /// The default VFS's own file, which follows this one in the space SQLite gives.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* realOf(sqlite3_file* file) {
  return reinterpret_cast<File*>(file)->real();
}

/// Where `bytes` (`amount` of them) hold a database file's first page, holds its page count to
/// the pages the bytes there make, where the log claims that count too.
void boundPageCount(void* bytes, int amount) {
  auto* page = static_cast<unsigned char*>(bytes);
  if (bounds.bytesThere <= 0 || amount < 100 || std::memcmp(page, "SQLite format 3", 16) != 0) {
    return;
  }
  const std::uint32_t size = bigEndian(page + 16, 2) == 1 ? 65'536 : bigEndian(page + 16, 2);
  if (size < 512) return;
  const auto there = static_cast<std::uint32_t>(
      std::min<std::int64_t>(std::max<std::int64_t>(bounds.bytesThere / size, 1),
                             std::numeric_limits<std::uint32_t>::max()));
  const auto count = bigEndian(page + 28, 4);
  if (count <= there || count > bounds.logClaimed) return;
  for (int i = 0; i < 4; ++i) page[28 + i] = static_cast<unsigned char>(there >> (24 - 8 * i));
  std::memcpy(page + 92, page + 24, 4);  // the count is as recent as the file's last change
}

int close(sqlite3_file* file) {
  return realOf(file)->pMethods->xClose(realOf(file));
}
int read(sqlite3_file* file, void* bytes, int amount, sqlite3_int64 at) {
  const int rc = realOf(file)->pMethods->xRead(realOf(file), bytes, amount, at);
  if (rc == SQLITE_OK) boundPageCount(bytes, amount);
  return rc;
}
int write(sqlite3_file* file, const void* bytes, int amount, sqlite3_int64 at) {
  return realOf(file)->pMethods->xWrite(realOf(file), bytes, amount, at);
}
int truncate(sqlite3_file* file, sqlite3_int64 size) {
  return realOf(file)->pMethods->xTruncate(realOf(file), size);
}
int sync(sqlite3_file* file, int flags) {
  return realOf(file)->pMethods->xSync(realOf(file), flags);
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
int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** at) {
  const auto* methods = realOf(file)->pMethods;
  return methods->iVersion >= 2 ? methods->xShmMap(realOf(file), region, size, extend, at)
                                : SQLITE_IOERR;
}
int shmLock(sqlite3_file* file, int offset, int n, int flags) {
  return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}
void shmBarrier(sqlite3_file* file) {
  realOf(file)->pMethods->xShmBarrier(realOf(file));
}
int shmUnmap(sqlite3_file* file, int remove) {
  return realOf(file)->pMethods->xShmUnmap(realOf(file), remove);
}
// No page is mapped: each is read, so that the first page's count is held.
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

int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
  auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
  auto* own = reinterpret_cast<File*>(file);
  own->base.pMethods = nullptr;
  const int rc = real->xOpen(real, name, own->real(), flags, out);
  if (own->real()->pMethods) own->base.pMethods = &kMethods;
  return rc;
}

/// The VFS's name, registered once with the process's default VFS under it.
const char* vfsName() {
  static const char* name = [] {
    static sqlite3_vfs vfs;
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (!real) return static_cast<const char*>(nullptr);
    vfs = *real;
    vfs.zName = "tarvolin-carry-source";
    vfs.pAppData = real;
    vfs.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
    vfs.pNext = nullptr;
    vfs.xOpen = open;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
  }();
  return name;
}

}  // namespace source

/// The pages of a database file as a connection that has begun to read sees them: a page's
/// latest committed copy in the write-ahead log, else the file's own. They are read through the
/// connection's own open files: a descriptor of the file opened and closed beside them would drop
/// the connection's locks on it. A page reads only where the file or a commit of the log holds
/// it; the page count the file claims (its first page, or a commit of the log) may only narrow
/// that.
class Pages {
 public:
  explicit Pages(sqlite3* db) {
    // The page count begins the read, which opens the log.
    const auto size = integerOf(db, "PRAGMA page_size");
    const auto count = integerOf(db, "PRAGMA page_count");
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return;
    const auto fileBytes = sizeOf(file);
    if (!fileBytes || !size || !count || *size < 512 || *size > 65'536 || *count < 1) return;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) {
      log = nullptr;
    }
    const auto logBytes = sizeOf(log);
    size_ = static_cast<std::size_t>(*size);
    claimed_ = static_cast<std::uint64_t>(*count);
    inFile_ = static_cast<std::uint64_t>(*fileBytes) / size_;
    file_ = file;
    if (logBytes) {
      const auto frames = committedFrames(
          [&](unsigned char* bytes, std::size_t length, std::int64_t at) {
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

  /// Whether the page is there to read: in the file, or in a commit of the log.
  bool exists(std::uint32_t page) const {
    return file_ && page >= 1 && page <= claimed_ && (page <= inFile_ || logged_.contains(page));
  }

  /// Reads the page whole into `bytes`; false when it does not read, or there is no such page.
  bool read(std::uint32_t page, Bytes& bytes) const {
    if (!exists(page)) return false;
    bytes.resize(size_);
    const auto logged = logged_.find(page);
    sqlite3_file* from = logged != logged_.end() ? log_ : file_;
    const sqlite3_int64 at = logged != logged_.end()
                                 ? logged->second
                                 : static_cast<sqlite3_int64>(page - 1) * sqlite3_int64(size_);
    return from->pMethods->xRead(from, bytes.data(), static_cast<int>(size_), at) == SQLITE_OK;
  }

 private:
  sqlite3_file* file_ = nullptr;
  sqlite3_file* log_ = nullptr;
  std::size_t size_ = 0;
  std::size_t usable_ = 0;
  std::uint64_t claimed_ = 0;  // the page count the file claims
  std::uint64_t inFile_ = 0;   // the whole pages the file holds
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

/// The keys of a table already read, by a scan or alone: none is read alone again.
class KeysRead {
 public:
  bool contains(const Key& key) const {
    if (key.type == SQLITE_INTEGER && scanned_.empty()) {
      if (std::binary_search(scannedIds_.begin(), scannedIds_.end(), key.integer)) return true;
    } else if (std::binary_search(scanned_.begin(), scanned_.end(), key, Before{})) {
      return true;
    }
    return alone_.contains(key);
  }
  /// The scans' ranges follow one another in the tree's order, so their keys mostly come in
  /// order. Those of a table of row ids are kept as bare numbers, the most of them.
  void scanned(Key key) {
    if (key.type == SQLITE_INTEGER && scanned_.empty()) {
      keep(scannedIds_, key.integer, std::less<>{});
    } else {
      for (const auto id : scannedIds_) keep(scanned_, Key{SQLITE_INTEGER, id, {}}, Before{});
      scannedIds_.clear();
      keep(scanned_, std::move(key), Before{});
    }
  }
  void readAlone(Key key) { alone_.insert(std::move(key)); }

 private:
  template <typename Kept, typename Order>
  static void keep(std::vector<Kept>& kept, Kept value, const Order& before) {
    if (kept.empty() || before(kept.back(), value)) {
      kept.push_back(std::move(value));
      return;
    }
    const auto at = std::lower_bound(kept.begin(), kept.end(), value, before);
    if (at == kept.end() || before(value, *at)) kept.insert(at, std::move(value));
  }

  std::vector<std::int64_t> scannedIds_;  // in order, while every key scanned is a number
  std::vector<Key> scanned_;              // in order, once one is not
  std::set<Key, Before> alone_;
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

/// What the pages read so far in one carry were read as: a page of a tree, or one a record
/// overflows to. The walk reads a page of a tree once, and a chain of overflow pages takes none
/// that another chain took or that was read as a page of a tree.
class PagesMet {
 public:
  explicit PagesMet(const Pages& pages, CarryWork& work) : pages_(pages), work_(work) {}

  const Pages& pages() const { return pages_; }
  CarryWork& work() { return work_; }

  enum class Met { kAgain, kUnread, kRead };
  /// Reads the page of a tree into `bytes`, where it was not met before.
  Met tree(std::uint32_t page, Bytes& bytes) {
    if (!tree_.insert(page).second) return Met::kAgain;
    ++work_.treePages;
    return pages_.read(page, bytes) ? Met::kRead : Met::kUnread;
  }
  /// Whether a chain may go on to the page.
  bool overflowFree(std::uint32_t page) const {
    return pages_.exists(page) && !tree_.contains(page) && !overflow_.contains(page);
  }
  /// Reads the page as a chain's, which no other chain takes after it.
  bool overflow(std::uint32_t page, Bytes& bytes) {
    overflow_.insert(page);
    ++work_.overflowPages;
    return pages_.read(page, bytes);
  }

 private:
  const Pages& pages_;
  CarryWork& work_;
  std::unordered_set<std::uint32_t> tree_, overflow_;
};

/// Where the key of a cell of a tree by key lies: in the record of `size` bytes at `at` of the
/// cell at `cell`, of which the page holds `local` bytes; its first value, of `type`, after a
/// header of `headerSize` bytes, all read once `reach` bytes are.
struct KeyRecord {
  std::size_t cell = 0, at = 0;
  std::uint64_t size = 0, local = 0, headerSize = 0, type = 0, reach = 0;

  /// Where the bytes of the page the key is read from end.
  std::size_t end() const { return at + (reach > local ? local + 4 : reach); }
};

/// Reads the pages of a table's tree.
class TreePages {
 public:
  TreePages(PagesMet& met, Tree tree) : met_(met), pages_(met.pages()), tree_(tree) {}

  /// The page's cells: none when it is no page of this tree.
  TreePage parse(std::uint32_t page, const Bytes& bytes) {
    TreePage parsed;
    const std::size_t usable = pages_.usable();
    const std::size_t header = page == 1 ? 100 : 0;  // the first page holds the file's first
    const unsigned char kind = bytes[header];
    parsed.inner = kind == (tree_ == Tree::kRowIds ? 5 : 2);
    if (!parsed.inner && kind != (tree_ == Tree::kRowIds ? 13 : 10)) return parsed;
    const std::size_t pointers = header + (parsed.inner ? 12 : 8);
    if (parsed.inner) parsed.right = bigEndian(bytes.data() + header + 8, 4);
    const std::size_t count =
        std::min<std::size_t>(bigEndian(bytes.data() + header + 3, 2), (usable - pointers) / 2);
    // Each place a pointer gives is one cell, in the order of the first pointer to it.
    if (++pass_ == 0 || seen_.size() < usable) {
      seen_.assign(usable, 0);
      pass_ = 1;
    }
    std::vector<Place> places;
    for (std::size_t i = 0; i < count; ++i) {
      // SQLite takes a pointer within the page, whatever bits past its size say.
      const std::size_t at = bigEndian(bytes.data() + pointers + 2 * i, 2) & (pages_.size() - 1);
      if (at >= usable || seen_[at] == pass_) continue;
      seen_[at] = pass_;
      places.push_back({at, {}, {}});
    }
    const unsigned char* end = bytes.data() + usable;
    for (auto& place : places) {
      std::size_t at = place.at;
      if (parsed.inner) {
        // An inner page's cell begins with its child's page number.
        if (usable - at < 4) continue;
        place.cell.child = bigEndian(bytes.data() + at, 4);
        at += 4;
      }
      // A leaf of row ids gives its payload's size before the row id; an inner page of row ids
      // gives the row id alone; a tree by key gives the size of the record that holds the key.
      std::size_t length = 0;
      const auto first = varint(bytes.data() + at, end, length);
      if (length == 0) continue;
      if (tree_ == Tree::kKeys) {
        place.record = keyRecord(bytes, place.at, at + length, first);
      } else if (parsed.inner) {
        place.cell.key = Key{SQLITE_INTEGER, static_cast<std::int64_t>(first), {}};
      } else {
        std::size_t idLength = 0;
        const auto id = varint(bytes.data() + at + length, end, idLength);
        if (idLength > 0) place.cell.key = Key{SQLITE_INTEGER, static_cast<std::int64_t>(id), {}};
      }
    }
    if (tree_ == Tree::kKeys) readKeys(bytes, places);
    for (auto& place : places) {
      if (place.cell.key || (parsed.inner && usable - place.at >= 4)) {
        parsed.cells.push_back(std::move(place.cell));
      }
    }
    return parsed;
  }

 private:
  /// A place on a page that a cell pointer gives, with the cell there and, on a page of a tree by
  /// key, where its key lies.
  struct Place {
    std::size_t at = 0;
    Cell cell;
    std::optional<KeyRecord> record;
  };

  /// Reads the keys of the cells of a page of a tree by key, in order of where they begin.
  /// SQLite lays no two cells over the same bytes, but damage may point a cell into another, or
  /// have one claim bytes past its end: read alike, such cells could cost the bytes of the page
  /// for each of them. So the key of a cell is read where its bytes hold the beginning of no
  /// other cell, as a cell SQLite laid out does; and of the other cells', each where fewer than
  /// two keys of them read already lie over its first byte. No byte of a page is then read for
  /// more than three keys, and a cell loses its key only where damage lies over it three times.
  void readKeys(const Bytes& bytes, std::vector<Place>& places) {
    static constexpr std::size_t kLayers = 2;
    std::vector<Place*> keyed;  // by where they begin
    for (auto& place : places) {
      if (place.record) keyed.push_back(&place);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const Place* a, const Place* b) { return a->at < b->at; });
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> over;  // their ends
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      const auto& record = *keyed[i]->record;
      const bool alone = i + 1 == keyed.size() || record.end() <= keyed[i + 1]->at;
      if (!alone) {
        while (!over.empty() && over.top() <= record.cell) over.pop();
        if (over.size() >= kLayers) continue;
        over.push(record.end());
      }
      keyed[i]->cell.key = readKey(bytes, record);
    }
  }

  /// Where the first value (the first key column) of the record of `size` bytes at `at` of the
  /// cell at `cell` on a page of a tree by key lies; absent where the page does not hold it.
  std::optional<KeyRecord> keyRecord(const Bytes& bytes, std::size_t cell, std::size_t at,
                                     std::uint64_t size) const {
    const std::uint64_t usable = pages_.usable();
    // How much of a record such a page holds itself, as SQLite's file format gives it.
    const std::uint64_t most = (usable - 12) * 64 / 255 - 23;
    const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
    std::uint64_t local = size;
    if (size > most) {
      const std::uint64_t spill = least + (size - least) % (usable - 4);
      local = spill <= most ? spill : least;
    }
    if (local + (local < size ? 4 : 0) > usable - at) return std::nullopt;
    // The record's header begins with its own size and the first value's type, which the page
    // holds (it holds at least `least` bytes of a record).
    const unsigned char* record = bytes.data() + at;
    std::size_t length = 0;
    const auto headerSize = varint(record, record + local, length);
    if (length == 0) return std::nullopt;
    std::size_t typeLength = 0;
    const auto type = varint(record + length, record + local, typeLength);
    if (typeLength == 0 || headerSize > size || length + typeLength > headerSize || type == 10 ||
        type == 11 || valueSize(type) > size - headerSize) {
      return std::nullopt;
    }
    return KeyRecord{cell, at, size, local, headerSize, type, headerSize + valueSize(type)};
  }

  /// The key of the record, read on into the pages it overflows to where the page holds less of
  /// it; absent when it does not read.
  std::optional<Key> readKey(const Bytes& bytes, const KeyRecord& record) {
    const unsigned char* at = bytes.data() + record.at;
    // Grown only by the bytes read, never to what the record claims.
    Bytes read(at, at + std::min(record.local, record.reach));
    std::uint32_t next = read.size() < record.reach ? bigEndian(at + record.local, 4) : 0;
    Bytes overflow;
    while (read.size() < record.reach) {
      if (!met_.overflowFree(next) || !met_.overflow(next, overflow)) return std::nullopt;
      const auto take = std::min<std::uint64_t>(pages_.usable() - 4, record.reach - read.size());
      read.insert(read.end(), overflow.data() + 4, overflow.data() + 4 + take);
      next = bigEndian(overflow.data(), 4);
    }
    return valueAt(read.data() + record.headerSize, record.type);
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

  PagesMet& met_;
  const Pages& pages_;
  const Tree tree_;
  /// By place on a page, the parse that last met a pointer to it: each place is read once.
  std::vector<std::uint32_t> seen_;
  std::uint32_t pass_ = 0;
};

/// What SQLite may read of rows in one carry. A record whose overflow pages loop reads the same
/// bytes again for as long as it claims, so rows read that way may hold far more than the file
/// (and fill the disk with them): SQLite reads no text or blob longer than the file and its log,
/// nor more bytes of them, in all, than those hold twice over. A healthy file's rows hold them
/// once.
class RowBytes {
 public:
  RowBytes(sqlite3* source, std::int64_t there, CarryWork& work)
      : source_(source),
        there_(there),
        left_(there > std::numeric_limits<std::int64_t>::max() / 2
                  ? std::numeric_limits<std::int64_t>::max()
                  : 2 * there),
        work_(work) {}

  /// Before each step of a read: no value longer than what is left (SQLite refuses it unread).
  void limit() const {
    if (there_ <= 0) return;  // the sizes are not known: SQLite's own limit holds
    sqlite3_limit(source_, SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min<std::int64_t>(std::min(there_, left_),
                                                          std::numeric_limits<int>::max())));
  }

  /// After a row is read: the texts and blobs of its first `values` values are spent (a number
  /// is never longer than its column's place in the record).
  void spend(sqlite3_stmt* row, int values) {
    std::int64_t bytes = 0;
    for (int c = 0; c < values; ++c) {
      const int type = sqlite3_column_type(row, c);
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) bytes += sqlite3_column_bytes(row, c);
    }
    work_.rowBytes += static_cast<std::size_t>(bytes);
    left_ -= std::min(left_, bytes);
  }

 private:
  sqlite3* source_;
  std::int64_t there_;
  std::int64_t left_;
  CarryWork& work_;
};

/// Copies the rows of a table that read into `into`, leaf by leaf.
class TableCopy {
 public:
  /// `position` is what orders the table's tree: "rowid", or its first key column, quoted.
  TableCopy(sqlite3* from, sqlite3* into, const std::string& table, const std::string& position,
            Tree tree, PagesMet& met, RowBytes& rowBytes)
      : into_(into), tree_(tree), met_(met), work_(met.work()), rowBytes_(rowBytes) {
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
           point_->statement && insert_ && insert_->statement;
  }

  /// Copies the rows of the tree under `root` (0: not known, the table is then read in one scan).
  /// The tree is walked depth first, each page once: an inner page gives each child the keys
  /// past the greatest key to its left, up to its own cell's, within the page's own; a page met
  /// again is passed over (its keys were read where it was met first). Each leaf's keys are
  /// scanned, then each key written on it that no scan read is read alone; so are the keys of an
  /// inner page of a tree by key (which holds rows), once its children are done.
  void run(std::uint32_t root) {
    if (!met_.pages() || root == 0) {
      scan(Range{});
      return;
    }
    TreePages tree(met_, tree_);
    struct Inner {
      TreePage page;
      Range range;
      std::size_t next = 0;
      std::optional<Key> past;  // the greatest key left of the next child, or the range's bound
    };
    std::vector<Inner> path;
    const auto enter = [&](std::uint32_t number, Range range) {
      Bytes bytes;
      const auto met = met_.tree(number, bytes);
      if (met == PagesMet::Met::kAgain) return;
      TreePage page;
      if (met == PagesMet::Met::kRead) page = tree.parse(number, bytes);
      if (page.inner) {
        auto past = range.from;
        path.push_back({std::move(page), std::move(range), 0, std::move(past)});
        return;
      }
      // A leaf, or a page that does not read as one of this tree: what reads there in the
      // range is SQLite's to say.
      if (!range.empty()) scan(range);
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

  std::size_t carried() const { return carried_; }
  /// False once a row could not be written or the transaction of `into` ended.
  bool going() const { return going_; }

 private:
  /// Copies the rows that read within the range, in order: up to the first row that is not past
  /// the one before it (or the range's lower bound), or past its upper bound, or does not read.
  /// Rows out of order mean damage; those after them are on pages the walk reaches itself. A row
  /// goes in once the next one is in order (or the scan ends there): one followed by a row out of
  /// order may be a damaged cell that reads as another's key, and is left to a read of that key
  /// alone.
  void scan(const Range& range) {
    ++work_.scans;
    sqlite3_stmt* rows = ranges_[(range.from ? 1 : 0) + (range.through ? 2 : 0)]->statement;
    if (range.from) bind(rows, 1, *range.from, met_.pages().encoding());
    if (range.through) bind(rows, 2, *range.through, met_.pages().encoding());
    std::optional<Key> last = range.from;
    bool held = false;  // the row of `last` is taken, not yet put in
    while (going_ && (rowBytes_.limit(), sqlite3_step(rows)) == SQLITE_ROW) {
      ++work_.rowsStepped;
      auto key = keyOf(rows, columns(), met_.pages().encoding());
      if (last && compare(key, *last) <= 0) {
        held = false;
        break;
      }
      if (range.through && compare(key, *range.through) > 0) break;
      if (held) putScanned(std::move(*last));
      take(rows);
      held = true;
      last = std::move(key);
    }
    if (held && going_) putScanned(std::move(*last));
    sqlite3_reset(rows);
    sqlite3_clear_bindings(rows);
  }

  void putScanned(Key key) {
    put();
    read_.scanned(std::move(key));
  }

  /// Reads alone each key of the cells that no scan read, nor a read of it alone before: the
  /// first row the key gives.
  void readAlone(const std::vector<Cell>& cells) {
    for (const auto& cell : cells) {
      if (!going_) return;
      if (!cell.key || read_.contains(*cell.key)) continue;
      ++work_.pointQueries;
      bind(point_->statement, 1, *cell.key, met_.pages().encoding());
      rowBytes_.limit();
      if (sqlite3_step(point_->statement) == SQLITE_ROW) {
        ++work_.rowsStepped;
        take(point_->statement);
        put();
      }
      sqlite3_reset(point_->statement);
      sqlite3_clear_bindings(point_->statement);
      read_.readAlone(*cell.key);
    }
  }

  /// Each row is read with its position after its columns.
  int columns() const { return sqlite3_column_count(ranges_[0]->statement) - 1; }

  /// Takes the values of the row the statement stands at, to be put in the target next.
  void take(sqlite3_stmt* rows) {
    const int values = columns() + (tree_ == Tree::kRowIds ? 1 : 0);
    rowBytes_.spend(rows, values);
    for (int c = 0; c < values; ++c) {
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
  PagesMet& met_;
  CarryWork& work_;
  RowBytes& rowBytes_;
  std::array<std::unique_ptr<Prepared>, 4> ranges_;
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

/// Copies the table's rows that read; the rows copied. False in `going` when a row could not be
/// written or the transaction of `into` ended meanwhile.
std::size_t carryTable(sqlite3* from, sqlite3* into, PagesMet& met, RowBytes& rowBytes,
                       const std::string& table, bool& going) {
  auto copy = std::make_unique<TableCopy>(from, into, table, "rowid", Tree::kRowIds, met, rowBytes);
  if (!copy->ready()) {
    // A table without row ids is ordered by its key.
    const auto key = firstKeyColumn(from, table);
    if (!key) return 0;
    copy = std::make_unique<TableCopy>(from, into, table, quotedName(*key), Tree::kKeys, met,
                                       rowBytes);
    if (!copy->ready()) return 0;
  }
  copy->run(rootPage(from, table));
  going = copy->going();
  return copy->carried();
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
  // What is there, before SQLite reads the first page: the sizes by name, and what the log's
  // last commit claims.
  std::error_code unknown;
  const auto fileBytes = std::filesystem::file_size(from, unknown);
  if (unknown) return 0;
  const auto logFile = std::filesystem::path(from.string() + "-wal");
  auto logBytes = std::filesystem::file_size(logFile, unknown);
  if (unknown) logBytes = 0;
  source::bounds.bytesThere = static_cast<std::int64_t>(
      std::min<std::uintmax_t>(fileBytes + logBytes, std::numeric_limits<std::int64_t>::max()));
  if (logBytes > 0) source::bounds.logClaimed = logClaim(logFile);
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(noFollowName(from).c_str(), &source,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                      source::vfsName()) != SQLITE_OK) {
    sqlite3_close_v2(source);
    source::bounds = {};
    return 0;
  }
  // One read transaction for all of it: every page is read as of one moment, and the pages read
  // beside SQLite are those its reads see.
  sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr);
  std::optional<std::size_t> carried;
  CarryWork done;
  {
    const Pages pages(source);
    PagesMet met(pages, done);
    RowBytes rowBytes(source, source::bounds.bytesThere, done);
    if (sqlite3_exec(into, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      std::size_t copied = 0;
      bool going = true;
      for (const auto& table : tables) {
        if (going) copied += carryTable(source, into, met, rowBytes, table, going);
      }
      if (going) carrySequences(source, into, tables);
      if (going && sqlite3_exec(into, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        carried = copied;
      } else if (!sqlite3_get_autocommit(into)) {
        sqlite3_exec(into, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    }
  }
  sqlite3_close_v2(source);
  source::bounds = {};
  if (work) *work = done;
  return carried;
}

}  // namespace tarvolin::platform
