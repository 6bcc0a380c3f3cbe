#include "platform/storage/RowCarry.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

/// A stretch between two seeks that met damaged pages is halved at most this often in a row
/// without finding a row or a part without rows: into 64 parts at the finest.
constexpr int kBlindHalvings = 6;
/// A stretch is halved at most this often: as often as a row id can be, and an end to a search
/// between keys, which could be halved for ever.
constexpr int kHalvings = 64;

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

/// The rows of a table in the order of `position` (the row id or a key column), each followed by
/// its position: all of them, and those from ?1 up to below ?2. A scan of the table itself,
/// never of an index: an index may be what is damaged.
struct Scans {
  Scans(sqlite3* db, const std::string& table, const std::string& position)
      : all(db, "SELECT *, " + position + " FROM " + table + " NOT INDEXED ORDER BY " + position),
        range(db, "SELECT *, " + position + " FROM " + table + " NOT INDEXED WHERE " + position +
                      " >= ?1 AND " + position + " < ?2 ORDER BY " + position) {}
  bool ready() const { return all.statement && range.statement; }
  Prepared all, range;
};

/// Row ids, in their order.
struct RowIdOrder {
  using Position = std::int64_t;

  static Position first() { return std::numeric_limits<Position>::min(); }
  /// Row ids count up from 1 unless a writer chose others.
  static Position origin() { return 0; }
  /// Past damage that took more seeks than this to pass (it spans 2^15 row ids or more), the
  /// stretches between them are searched more coarsely (blindHalvings).
  static constexpr std::size_t kFinelySought = 16;
  static Position read(sqlite3_stmt* rows, int column) {
    return sqlite3_column_int64(rows, column);
  }
  static std::optional<Position> after(Position rowId) { return step(rowId, 0); }
  /// 2^k row ids after `from`; absent past the last row id.
  static std::optional<Position> step(Position from, int k) {
    // In unsigned arithmetic, which wraps where a row id's would overflow.
    const auto room = static_cast<std::uint64_t>(std::numeric_limits<Position>::max()) -
                      static_cast<std::uint64_t>(from);
    if (k >= 64 || room < std::uint64_t{1} << k) return std::nullopt;
    return static_cast<Position>(static_cast<std::uint64_t>(from) + (std::uint64_t{1} << k));
  }
  /// About halfway from `from` to `below` (absent: past the last row id), above `from`; absent
  /// when no row id lies between.
  static std::optional<Position> between(Position from, const std::optional<Position>& below) {
    if (below && *below <= from) return std::nullopt;
    const auto last =
        static_cast<std::uint64_t>(below ? *below - 1 : std::numeric_limits<Position>::max());
    const std::uint64_t span = last - static_cast<std::uint64_t>(from);
    if (span == 0) return std::nullopt;
    return static_cast<Position>(static_cast<std::uint64_t>(from) + span - span / 2);
  }
  static void bind(sqlite3_stmt* rows, int index, Position rowId) {
    sqlite3_bind_int64(rows, index, rowId);
  }
  /// A bound above every row id.
  static void bindEnd(sqlite3_stmt* rows, int index) { sqlite3_bind_double(rows, index, 0x1p63); }
};

/// Keys as text, in byte order (SQLite's for text of the default collation), taken for fractions
/// in base 256 to step and halve between them.
struct KeyOrder {
  using Position = std::string;

  static Position first() { return {}; }
  /// Keys have no start of their own but the least text.
  static Position origin() { return first(); }
  /// Keys use few of the values of each byte, so that a page of them spans little among the units
  /// of the byte after the last key read: every stretch is searched as finely as the first.
  static constexpr std::size_t kFinelySought = std::numeric_limits<std::size_t>::max();
  static Position read(sqlite3_stmt* rows, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, column));
    return text ? Position(text, static_cast<std::size_t>(sqlite3_column_bytes(rows, column)))
                : Position();
  }
  static std::optional<Position> after(const Position& key) { return key + '\0'; }
  /// 2^k units of the digit past the last of `from` after it; absent past every text.
  static std::optional<Position> step(const Position& from, int k) {
    const std::size_t digits = from.size() + 1;
    if (static_cast<std::size_t>(k / 8) >= digits) return std::nullopt;
    Position sum = from + '\0';
    unsigned carry = 1u << (k % 8);
    for (std::size_t i = digits - k / 8; carry != 0 && i-- > 0;) {
      const unsigned value = static_cast<unsigned char>(sum[i]) + carry;
      sum[i] = static_cast<char>(value & 0xff);
      carry = value >> 8;
    }
    if (carry != 0) return std::nullopt;
    while (!sum.empty() && sum.back() == '\0') sum.pop_back();
    return sum;
  }
  /// A text about halfway between `from` and `below` (absent: past every text); absent when no
  /// text lies between them.
  static std::optional<Position> between(const Position& from,
                                         const std::optional<Position>& below) {
    const std::size_t digits = std::max(from.size(), below ? below->size() : 0) + 1;
    const auto digit = [](const Position& text, std::size_t i) -> unsigned {
      return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    // Their sum, from the last digit up, then halved from the first digit down.
    std::vector<unsigned> sum(digits);
    unsigned carry = 0;
    for (std::size_t i = digits; i-- > 0;) {
      const unsigned value = digit(from, i) + (below ? digit(*below, i) : 0) + carry;
      sum[i] = value & 0xff;
      carry = value >> 8;
    }
    unsigned rest = carry + (below ? 0 : 1);  // past every text is the fraction 1
    Position middle(digits, '\0');
    for (std::size_t i = 0; i < digits; ++i) {
      const unsigned value = rest * 256 + sum[i];
      middle[i] = static_cast<char>(value / 2);
      rest = value % 2;
    }
    while (!middle.empty() && middle.back() == '\0') middle.pop_back();
    if (middle <= from || (below && middle >= *below)) return std::nullopt;
    return middle;
  }
  static void bind(sqlite3_stmt* rows, int index, const Position& key) {
    sqlite3_bind_text(rows, index, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  }
  /// A bound above every text: SQLite orders blobs after texts.
  static void bindEnd(sqlite3_stmt* rows, int index) { sqlite3_bind_zeroblob(rows, index, 0); }
};

/// How often in a row each stretch between seeks that met damaged pages is halved, where `seeks`
/// went past the damage: the farther rows lie apart, the more stretches there are, and each is
/// halved once fewer for each doubling of their number, so that the seeks they cost stay few.
template <typename Order>
constexpr int blindHalvings(std::size_t seeks) {
  int halvings = kBlindHalvings;
  for (std::size_t most = Order::kFinelySought; seeks > most && halvings > 1; most *= 2) {
    --halvings;
  }
  return halvings;
}

/// The seeks between those that met damage past one place stay about 1,000 (RowCarry.hpp),
/// wherever the seeks past it end: up to 64 stretches, each halved into at most 2^d parts.
constexpr bool fewSeeksBetweenDamage() {
  for (std::size_t seeks = 1; seeks <= 64; ++seeks) {
    if (seeks * ((std::size_t{1} << blindHalvings<RowIdOrder>(seeks)) - 1) > 1'008) return false;
  }
  return true;
}
static_assert(blindHalvings<RowIdOrder>(16) == 6 && blindHalvings<RowIdOrder>(17) == 5 &&
              blindHalvings<RowIdOrder>(64) == 4 && blindHalvings<KeyOrder>(1'000) == 6);
static_assert(fewSeeksBetweenDamage());

/// Copies the rows of a table that read into `into`, in the table's order, as they are found.
template <typename Order>
class TableCopy {
 public:
  using Position = typename Order::Position;
  /// A bound above the positions of a range; absent: none.
  using Below = std::optional<Position>;

  TableCopy(sqlite3* into, sqlite3_stmt* insert, const Scans& scans, int columns)
      : into_(into), insert_(insert), scans_(scans), columns_(columns) {}

  /// Copies from the first row on, past every damaged page (RowCarry.hpp).
  void run() {
    std::vector<Work> work;
    if (Order::origin() == Order::first()) {
      sweep(scans_.all.statement, {Order::first(), std::nullopt}, work);
    } else {
      // The row ids below the origin and those from it on are sought apart: past damage at the
      // table's start, seeks from the least row id would pass at doubling distances far over the
      // row ids that count up from 1, and find them only from above.
      work.push_back(Range{Order::origin(), std::nullopt});
      work.push_back(Range{Order::first(), Order::origin()});
    }
    while (going_ && !work.empty()) {
      const Work next = std::move(work.back());
      work.pop_back();
      if (const auto* range = std::get_if<Range>(&next)) {
        bindRange(range->from, range->below);
        sweep(scans_.range.statement, *range, work);
      } else {
        search(std::get<Stretch>(next), work);
      }
    }
  }

  std::size_t carried() const { return carried_; }
  /// False once a row could not be written or the transaction of `into` ended.
  bool going() const { return going_; }

 private:
  /// Rows from `from` on, below `below`, to copy.
  struct Range {
    Position from;
    Below below;
    /// Whether a seek at `below` found a row or nothing, not a damaged page.
    bool belowReads = false;
  };
  /// Rows above `from` (where a seek found a damaged page) and below `below`, to find.
  struct Stretch {
    Position from;
    Below below;
    /// Whether a seek at `below` found a row or nothing: then where the damage ends lies
    /// between the two.
    bool belowReads = false;
    int halvings = 0;
    /// Halvings in a row that found only damaged pages, and how many the stretch may take.
    int blind = 0;
    int depth = kBlindHalvings;
  };
  /// Taken from the back, and pushed from the highest positions down: rows go in in order.
  using Work = std::variant<Range, Stretch>;
  enum class Seek { kRow, kNothing, kDamage };

  void bindRange(const Position& from, const Below& below) {
    Order::bind(scans_.range.statement, 1, from);
    below ? Order::bind(scans_.range.statement, 2, *below)
          : Order::bindEnd(scans_.range.statement, 2);
  }

  /// What the first step of a scan from `from` meets below `below`.
  Seek seek(const Position& from, const Below& below) {
    bindRange(from, below);
    const int step = sqlite3_step(scans_.range.statement);
    sqlite3_reset(scans_.range.statement);
    return step == SQLITE_ROW ? Seek::kRow : step == SQLITE_DONE ? Seek::kNothing : Seek::kDamage;
  }

  /// Copies the rows the scan reads from the range's start until its end or a row that does not
  /// read; what is left of the range becomes work.
  void sweep(sqlite3_stmt* rows, const Range& range, std::vector<Work>& work) {
    const auto& [from, below, belowReads] = range;
    std::optional<Position> last;
    int step = SQLITE_DONE;
    while (going_ && (step = sqlite3_step(rows)) == SQLITE_ROW) {
      last = Order::read(rows, columns_);
      copy(rows);
    }
    sqlite3_reset(rows);
    if (!going_ || step == SQLITE_DONE) return;
    if (last) {
      // The row after the last one read does not read. A seek just past that one may still read
      // (the scan went there by the pages' links, a seek goes from the root); where it does not
      // either, the next sweep goes on past the damage.
      if (const auto next = Order::after(*last)) work.push_back(Range{*next, below, belowReads});
      return;
    }
    // Seeks go out past the damage at doubling distances until one finds a row or nothing; each
    // stretch they passed over is searched, the nearest first.
    std::vector<Stretch> passed;
    Position bad = from;
    for (int k = 0;; ++k) {
      const auto probe = Order::step(from, k);
      if (!probe || (below && *probe >= *below)) {
        passed.push_back({bad, below, belowReads});
        break;
      }
      const Seek found = seek(*probe, below);
      passed.push_back({bad, *probe, found != Seek::kDamage});
      if (found == Seek::kRow) work.push_back(Range{*probe, below, belowReads});
      if (found != Seek::kDamage) break;
      bad = *probe;
    }
    const int depth = blindHalvings<Order>(passed.size());
    for (auto stretch = passed.rbegin(); stretch != passed.rend(); ++stretch) {
      stretch->depth = depth;
      work.push_back(*stretch);
    }
  }

  /// Halves the stretch at a seek: a row found there begins a range to copy; each half that may
  /// still hold rows is searched in turn.
  void search(const Stretch& stretch, std::vector<Work>& work) {
    if (stretch.halvings == kHalvings || stretch.blind == stretch.depth) return;
    const auto middle = Order::between(stretch.from, stretch.below);
    if (!middle) return;
    const int halvings = stretch.halvings + 1;
    const int blind = stretch.blind + 1;
    switch (seek(*middle, stretch.below)) {
      case Seek::kDamage:
        // The half ahead holds where the damage ends if the stretch did: not a blind search.
        work.push_back(Stretch{*middle, stretch.below, stretch.belowReads, halvings,
                               stretch.belowReads ? stretch.blind : blind, stretch.depth});
        work.push_back(Stretch{stretch.from, *middle, false, halvings, blind, stretch.depth});
        break;
      case Seek::kRow:
        work.push_back(Range{*middle, stretch.below, stretch.belowReads});
        work.push_back(Stretch{stretch.from, *middle, true, halvings, 0, stretch.depth});
        break;
      case Seek::kNothing:
        work.push_back(Stretch{stretch.from, *middle, true, halvings, 0, stretch.depth});
        break;
    }
  }

  void copy(sqlite3_stmt* rows) {
    for (int c = 0; c < columns_; ++c) {
      sqlite3_bind_value(insert_, c + 1, sqlite3_column_value(rows, c));
    }
    const int step = sqlite3_step(insert_);
    if (step == SQLITE_DONE && sqlite3_changes(into_) > 0) ++carried_;
    sqlite3_reset(insert_);
    // Only a row the table refuses (its checks or its triggers) is left out. Any other failure (a
    // full disk, an I/O error) may leave the transaction open without the row: the carry ends
    // there, and is rolled back rather than committed without it.
    going_ = (step == SQLITE_DONE || (step & 0xff) == SQLITE_CONSTRAINT) &&
             !sqlite3_get_autocommit(into_);
  }

  sqlite3* into_;
  sqlite3_stmt* insert_;
  const Scans& scans_;
  int columns_;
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

/// Copies the table's rows that read, found in `Order`; the rows copied. False in `going` when
/// a row could not be written or the transaction of `into` ended meanwhile.
template <typename Order>
std::size_t carryTable(const Scans& scans, sqlite3* into, const std::string& table, bool& going) {
  // Each row is read with its position after its columns.
  const int columns = sqlite3_column_count(scans.all.statement) - 1;
  std::string names, marks;
  for (int c = 0; c < columns; ++c) {
    names += (c == 0 ? "" : ", ") + quotedName(sqlite3_column_name(scans.all.statement, c));
    marks += (c == 0 ? "?" : ", ?") + std::to_string(c + 1);
  }
  Prepared insert(into, "INSERT OR IGNORE INTO " + quotedName(table) + " (" + names + ") VALUES (" +
                            marks + ")");
  if (!insert.statement) return 0;
  TableCopy<Order> copy(into, insert.statement, scans, columns);
  copy.run();
  going = copy.going();
  return copy.carried();
}

/// Copies the table's rows that read; the rows copied. False in `going` when a row could not be
/// written or the transaction of `into` ended meanwhile.
std::size_t carryTable(sqlite3* from, sqlite3* into, const std::string& table, bool& going) {
  const std::string name = quotedName(table);
  if (const Scans byRowId(from, name, "rowid"); byRowId.ready()) {
    return carryTable<RowIdOrder>(byRowId, into, table, going);
  }
  // A table without row ids is sought by its key.
  const auto key = firstKeyColumn(from, table);
  if (!key) return 0;
  const Scans byKey(from, name, quotedName(*key));
  return byKey.ready() ? carryTable<KeyOrder>(byKey, into, table, going) : 0;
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
  // One read transaction for all of it: a statement on its own takes the file's locks and checks
  // its pages afresh each time, and the search past damaged pages makes many.
  sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr);
  std::optional<std::size_t> carried;
  if (sqlite3_exec(into, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    std::size_t copied = 0;
    bool going = true;
    for (const auto& table : tables) {
      if (going) copied += carryTable(source, into, table, going);
    }
    if (going) carrySequences(source, into, tables);
    if (going && sqlite3_exec(into, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
      carried = copied;
    } else if (!sqlite3_get_autocommit(into)) {
      sqlite3_exec(into, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_close_v2(source);
  return carried;
}

}  // namespace tarvolin::platform
