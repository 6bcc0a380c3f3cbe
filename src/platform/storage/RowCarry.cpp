#include "platform/storage/RowCarry.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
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

std::uint32_t bigEndian(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

/// SQLite's variable-length integer at `at`, which may run up to `end`: its value, and in
/// `length` the bytes it takes (0 when it runs past `end`).
std::uint64_t varint(const unsigned char* at, const unsigned char* end, std::size_t& length) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (at + i >= end) break;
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

/// The pages of a database file as a connection that has begun to read sees them: a page's
/// latest committed copy in the write-ahead log, else the file's own. They are read through the
/// connection's own open files: a descriptor of the file opened and closed beside them would drop
/// the connection's locks on it.
class Pages {
 public:
  explicit Pages(sqlite3* db) {
    // The page count begins the read, which opens the log.
    const auto size = integerOf(db, "PRAGMA page_size");
    const auto count = integerOf(db, "PRAGMA page_count");
    sqlite3_file* file = nullptr;
    if (!size || !count || *size < 512 || *size > 65'536 || *count < 1 ||
        *count > std::numeric_limits<std::uint32_t>::max() ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods) {
      return;
    }
    file_ = file;
    size_ = static_cast<std::size_t>(*size);
    count_ = static_cast<std::uint32_t>(*count);
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log &&
        log->pMethods) {
      readLog(log);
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
  std::uint32_t count() const { return count_; }
  /// The bytes of each page that the tree's pages use (the rest is reserved).
  std::size_t usable() const { return usable_; }
  /// The file's text encoding, as SQLite names it.
  int encoding() const { return encoding_; }

  /// Reads the page whole into `bytes`; false when it does not read, or there is no such page.
  bool read(std::uint32_t page, Bytes& bytes) const {
    if (!file_ || page == 0 || page > count_) return false;
    bytes.resize(size_);
    const auto logged = logged_.find(page);
    sqlite3_file* from = logged != logged_.end() ? log_ : file_;
    const sqlite3_int64 at = logged != logged_.end()
                                 ? logged->second
                                 : static_cast<sqlite3_int64>(page - 1) * sqlite3_int64(size_);
    return from->pMethods->xRead(from, bytes.data(), static_cast<int>(size_), at) == SQLITE_OK;
  }

 private:
  /// SQLite's checksum of the log, over `bytes` (a multiple of 8) in the words' byte order,
  /// going on from `sum`.
  static void checksum(const unsigned char* bytes, std::size_t length, bool bigEndianWords,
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

  /// Finds the latest copy of each page in the log that a commit covers, as SQLite's recovery of
  /// the log does: frames count while they carry the log's salt and their checksums hold.
  void readLog(sqlite3_file* log) {
    unsigned char header[32];
    if (log->pMethods->xRead(log, header, sizeof header, 0) != SQLITE_OK) return;
    const auto magic = bigEndian(header, 4);
    if ((magic & ~1u) != 0x377f0682 || bigEndian(header + 8, 4) != size_) return;
    const bool bigEndianWords = (magic & 1) != 0;
    std::array<std::uint32_t, 2> sum{};
    checksum(header, 24, bigEndianWords, sum);
    if (sum[0] != bigEndian(header + 24, 4) || sum[1] != bigEndian(header + 28, 4)) return;
    Bytes frame(24 + size_);
    std::unordered_map<std::uint32_t, std::int64_t> uncommitted;
    for (sqlite3_int64 at = sizeof header;; at += sqlite3_int64(frame.size())) {
      if (log->pMethods->xRead(log, frame.data(), static_cast<int>(frame.size()), at) !=
          SQLITE_OK) {
        break;
      }
      const auto page = bigEndian(&frame[0], 4);
      if (page == 0 || std::memcmp(&frame[8], header + 16, 8) != 0) break;
      checksum(&frame[0], 8, bigEndianWords, sum);
      checksum(&frame[24], size_, bigEndianWords, sum);
      if (sum[0] != bigEndian(&frame[16], 4) || sum[1] != bigEndian(&frame[20], 4)) break;
      uncommitted[page] = at + 24;
      if (bigEndian(&frame[4], 4) != 0) {  // a commit
        for (const auto& [number, copy] : uncommitted) logged_[number] = copy;
        uncommitted.clear();
      }
    }
    log_ = log;
  }

  sqlite3_file* file_ = nullptr;
  sqlite3_file* log_ = nullptr;
  std::size_t size_ = 0;
  std::size_t usable_ = 0;
  std::uint32_t count_ = 0;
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

  auto operator<=>(const Key&) const = default;
};

/// The key in the column of the row a statement stands at.
Key keyOf(sqlite3_stmt* row, int column) {
  Key key;
  key.type = sqlite3_column_type(row, column);
  if (key.type == SQLITE_TEXT || key.type == SQLITE_BLOB) {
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
    case SQLITE_FLOAT: {
      double real = 0;
      std::memcpy(&real, &key.integer, sizeof real);
      sqlite3_bind_double(statement, index, real);
      break;
    }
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

/// The two kinds of tree a table has: by row id, its rows on the leaves only; or, without row
/// ids, by its key, in the form of an index, whose inner pages hold rows as well.
enum class Tree { kRowIds, kKeys };

/// A leaf of a table's tree, with the keys the pages above it give it: past `from` (a row id) or
/// from it on (a key), up to and with `through`; absent: no bound. Its page may be one that does
/// not read, or no leaf at all: what reads there is SQLite's to say.
struct Leaf {
  std::uint32_t page = 0;
  std::optional<Key> from, through;
};

/// Reads a table's tree page by page.
class TreePages {
 public:
  TreePages(const Pages& pages, Tree tree) : pages_(pages), tree_(tree) {}

  /// Hands each leaf under the root page to `visit`, in the tree's order, until it answers false.
  void eachLeaf(std::uint32_t root, const std::function<bool(const Leaf&)>& visit) const {
    std::unordered_set<std::uint32_t> seen;
    walk(root, {}, {}, 0, seen, visit);
  }

  /// The keys written on the leaf page, in its order: none when it does not read as a leaf of
  /// this tree, without those of cells that do not read.
  std::vector<Key> keysOn(std::uint32_t page) const {
    std::vector<Key> keys;
    Bytes bytes;
    if (pages_.read(page, bytes)) {
      for (auto& cell : cellsOf(bytes, page, false)) keys.push_back(std::move(cell.key));
    }
    return keys;
  }

 private:
  /// SQLite's bound on the depth of a tree.
  static constexpr int kDeepest = 20;

  /// Where the page's header begins: the first page holds the file's header before it.
  static std::size_t headerAt(std::uint32_t page) { return page == 1 ? 100 : 0; }

  /// Where the page's cell `i` begins, by the pointers that follow its header; absent when it
  /// points outside the page.
  std::optional<std::size_t> cellAt(const Bytes& bytes, std::size_t pointers, std::size_t i) const {
    const std::size_t pointer = pointers + 2 * i;
    if (pointer + 2 > pages_.usable()) return std::nullopt;
    const std::size_t cell = bigEndian(&bytes[pointer], 2);
    if (cell < pointer + 2 || cell >= pages_.usable()) return std::nullopt;
    return cell;
  }

  /// Walks the page, which the pages above give the keys past or from `from` up to `through`:
  /// an inner page of the tree gives each child the keys between its neighbouring cells; any
  /// other page is a leaf. A page met again (in a damaged tree) is a leaf as well. False once
  /// `visit` answered false.
  bool walk(std::uint32_t page, const std::optional<Key>& from, const std::optional<Key>& through,
            int depth, std::unordered_set<std::uint32_t>& seen,
            const std::function<bool(const Leaf&)>& visit) const {
    Bytes bytes;
    if (depth == kDeepest || !seen.insert(page).second || !pages_.read(page, bytes) ||
        bytes[headerAt(page)] != kind(true)) {
      return visit({page, from, through});
    }
    // Each child takes the keys from its left neighbour's on, up to its own cell's; the last
    // child (right of every cell) those past the last cell. A cell that does not read leaves its
    // child to the next one's keys.
    std::optional<Key> lower = from;
    for (auto& cell : cellsOf(bytes, page, true)) {
      if (!walk(cell.child, lower, cell.key, depth + 1, seen, visit)) return false;
      lower = std::move(cell.key);
    }
    return walk(bigEndian(&bytes[headerAt(page) + 8], 4), lower, through, depth + 1, seen, visit);
  }

  /// A cell of a page of the tree: its key, and on an inner page its child's page.
  struct Cell {
    Key key;
    std::uint32_t child = 0;
  };

  /// The page's type byte for an inner page of this tree, or for a leaf.
  std::uint8_t kind(bool inner) const {
    if (tree_ == Tree::kRowIds) return inner ? 5 : 13;
    return inner ? 2 : 10;
  }

  /// The cells of the page (an inner page or a leaf of this tree, as `inner` says), in its
  /// order: none when it is no such page, without the cells that do not read.
  std::vector<Cell> cellsOf(const Bytes& bytes, std::uint32_t page, bool inner) const {
    std::vector<Cell> cells;
    const std::size_t header = headerAt(page);
    if (bytes[header] != kind(inner)) return cells;
    const std::size_t count = bigEndian(&bytes[header + 3], 2);
    const unsigned char* end = bytes.data() + pages_.usable();
    for (std::size_t i = 0; i < count; ++i) {
      const auto cell = cellAt(bytes, header + (inner ? 12 : 8), i);
      // An inner page's cell begins with its child's page number.
      if (!cell || *cell + (inner ? 4 : 0) >= pages_.usable()) continue;
      const std::size_t at = *cell + (inner ? 4 : 0);
      // A leaf of row ids gives its payload's size before the row id; an inner page of row ids
      // gives the row id alone; a tree by key gives the size of the record that holds the key.
      std::size_t length = 0;
      const auto first = varint(&bytes[at], end, length);
      if (length == 0) continue;
      std::optional<Key> key;
      if (tree_ == Tree::kKeys) {
        key = recordKey(bytes, at + length, first);
      } else if (inner) {
        key = Key{SQLITE_INTEGER, static_cast<std::int64_t>(first), {}};
      } else {
        std::size_t idLength = 0;
        const auto id = varint(&bytes[at + length], end, idLength);
        if (idLength > 0) key = Key{SQLITE_INTEGER, static_cast<std::int64_t>(id), {}};
      }
      if (key) cells.push_back({std::move(*key), inner ? bigEndian(&bytes[*cell], 4) : 0});
    }
    return cells;
  }

  /// The first value of the record of `size` bytes at `at` on a page of a tree by key (its first
  /// key column); absent when it does not read.
  std::optional<Key> recordKey(const Bytes& bytes, std::size_t at, std::uint64_t size) const {
    // The record's header begins with its own size and the first value's type.
    const auto head = recordStart(bytes, at, size, std::min<std::uint64_t>(size, 18));
    if (!head) return std::nullopt;
    const unsigned char* end = head->data() + head->size();
    std::size_t length = 0;
    const auto headerSize = varint(head->data(), end, length);
    if (length == 0) return std::nullopt;
    std::size_t typeLength = 0;
    const auto type = varint(head->data() + length, end, typeLength);
    if (typeLength == 0 || headerSize > size || length + typeLength > headerSize || type == 10 ||
        type == 11) {
      return std::nullopt;
    }
    if (valueSize(type) > size - headerSize) return std::nullopt;
    const auto reach = headerSize + valueSize(type);
    if (reach <= head->size()) return valueAt(head->data() + headerSize, type);
    const auto record = recordStart(bytes, at, size, reach);
    if (!record) return std::nullopt;
    return valueAt(record->data() + headerSize, type);
  }

  /// The first `wanted` bytes of the record of `size` bytes at `at` on a page of a tree by key,
  /// read on into the pages it overflows to where the page holds fewer; absent when they do not
  /// read.
  std::optional<Bytes> recordStart(const Bytes& bytes, std::size_t at, std::uint64_t size,
                                   std::uint64_t wanted) const {
    const auto usable = static_cast<std::uint64_t>(pages_.usable());
    // How much of a record such a page holds itself, as SQLite's file format gives it.
    const std::uint64_t most = (usable - 12) * 64 / 255 - 23;
    const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
    std::uint64_t local = size;
    if (size > most) {
      const std::uint64_t spill = least + (size - least) % (usable - 4);
      local = spill <= most ? spill : least;
    }
    if (at + local > usable || (local < size && at + local + 4 > usable)) return std::nullopt;
    const auto held = static_cast<std::ptrdiff_t>(std::min(local, wanted));
    Bytes record(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at) + held);
    std::uint32_t next = local < size ? bigEndian(&bytes[at + local], 4) : 0;
    Bytes overflow;
    for (std::uint32_t hops = 0; record.size() < wanted; ++hops) {
      if (next == 0 || hops == pages_.count() || !pages_.read(next, overflow)) return std::nullopt;
      const auto take =
          static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(usable - 4, wanted - record.size()));
      record.insert(record.end(), overflow.begin() + 4, overflow.begin() + 4 + take);
      next = bigEndian(&overflow[0], 4);
    }
    return record;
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
    } else if (type >= 8) {
      key.integer = type == 9 ? 1 : 0;
    } else {
      // Big-endian, sign-extended from its width.
      if (bytes < 8 && (value[0] & 0x80) != 0) bits |= ~std::uint64_t{0} << (8 * bytes);
      key.integer = static_cast<std::int64_t>(bits);
    }
    return key;
  }

  const Pages& pages_;
  const Tree tree_;
};

/// Copies the rows of a table that read into `into`, leaf by leaf.
class TableCopy {
 public:
  /// `position` is what orders the table's tree: "rowid", or its first key column, quoted.
  TableCopy(sqlite3* from, sqlite3* into, const std::string& table, const std::string& position,
            Tree tree, const Pages& pages)
      : into_(into), tree_(tree), pages_(pages) {
    const std::string rows =
        "SELECT *, " + position + " FROM " + quotedName(table) + " NOT INDEXED";
    const std::string order = " ORDER BY " + position;
    const std::string lower = position + " >= ?1", upper = position + " <= ?2";
    // By the bounds a leaf has: none, a lower one, an upper one, both.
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
  void run(std::uint32_t root) {
    const TreePages tree(pages_, tree_);
    std::vector<Key> read;
    const auto copyLeaf = [&](const Leaf& leaf) {
      read.clear();
      readLeaf(leaf, read);
      // Each row written on the leaf that the scan did not reach is read alone: the scan ends at
      // a row that does not read, or early where a damaged row's key leads it past the others.
      // Where inner pages hold rows, so is the one at the leaf's upper bound.
      auto keys = tree.keysOn(leaf.page);
      if (tree_ == Tree::kKeys && leaf.through) keys.push_back(*leaf.through);
      std::sort(read.begin(), read.end());
      for (const auto& key : keys) {
        if (!going_) break;
        if (std::binary_search(read.begin(), read.end(), key)) continue;
        bind(point_->statement, 1, key, pages_.encoding());
        copyAll(point_->statement, nullptr);
      }
      return going_;
    };
    if (pages_ && root != 0) {
      tree.eachLeaf(root, copyLeaf);
    } else {
      copyLeaf(Leaf{});
    }
  }

  std::size_t carried() const { return carried_; }
  /// False once a row could not be written or the transaction of `into` ended.
  bool going() const { return going_; }

 private:
  /// Copies the rows that read within the leaf's keys, with their keys into `read`.
  void readLeaf(const Leaf& leaf, std::vector<Key>& read) {
    std::optional<Key> from = leaf.from;
    if (from && tree_ == Tree::kRowIds) {
      // A leaf of row ids holds those past the bound below it.
      if (from->integer == std::numeric_limits<std::int64_t>::max()) return;
      ++from->integer;
    }
    sqlite3_stmt* rows = ranges_[(from ? 1 : 0) + (leaf.through ? 2 : 0)]->statement;
    if (from) bind(rows, 1, *from, pages_.encoding());
    if (leaf.through) bind(rows, 2, *leaf.through, pages_.encoding());
    copyAll(rows, &read);
  }

  /// Copies the rows the statement reads until it ends or a row does not read, with their keys
  /// into `read` when given.
  void copyAll(sqlite3_stmt* rows, std::vector<Key>* read) {
    while (going_ && sqlite3_step(rows) == SQLITE_ROW) {
      copy(rows);
      if (read) read->push_back(keyOf(rows, columns()));
    }
    sqlite3_reset(rows);
    sqlite3_clear_bindings(rows);
  }

  /// Each row is read with its position after its columns.
  int columns() const { return sqlite3_column_count(ranges_[0]->statement) - 1; }

  void copy(sqlite3_stmt* rows) {
    sqlite3_stmt* insert = insert_->statement;
    const int values = columns() + (tree_ == Tree::kRowIds ? 1 : 0);
    for (int c = 0; c < values; ++c) {
      sqlite3_bind_value(insert, c + 1, sqlite3_column_value(rows, c));
    }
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
  const Pages& pages_;
  std::array<std::unique_ptr<Prepared>, 4> ranges_;
  std::unique_ptr<Prepared> point_;
  std::unique_ptr<Prepared> insert_;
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
std::size_t carryTable(sqlite3* from, sqlite3* into, const Pages& pages, const std::string& table,
                       bool& going) {
  auto copy = std::make_unique<TableCopy>(from, into, table, "rowid", Tree::kRowIds, pages);
  if (!copy->ready()) {
    // A table without row ids is ordered by its key.
    const auto key = firstKeyColumn(from, table);
    if (!key) return 0;
    copy = std::make_unique<TableCopy>(from, into, table, quotedName(*key), Tree::kKeys, pages);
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
                                     const std::vector<std::string>& tables) {
  sqlite3* source = nullptr;
  if (sqlite3_open_v2(noFollowName(from).c_str(), &source,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(source);
    return 0;
  }
  // One read transaction for all of it: every page is read as of one moment, and the pages read
  // beside SQLite are those its reads see.
  sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr);
  std::optional<std::size_t> carried;
  {
    const Pages pages(source);
    if (sqlite3_exec(into, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
      std::size_t copied = 0;
      bool going = true;
      for (const auto& table : tables) {
        if (going) copied += carryTable(source, into, pages, table, going);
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
  return carried;
}

}  // namespace tarvolin::platform
