// Database files whose pages claim more than the bytes there hold, made from a healthy file that
// SQLite wrote: a tree fanned out onto one leaf and one cell, a leaf whose cells share one record
// that overflows into a page pointing to itself, a page count the first page and a commit of the
// log inflate, a file stretched with a hole, an inner page whose keys jump, a cell that begins
// on a page's last byte, and rows whose records all overflow into one page pointing to itself. The
// carry's tests, its fuzz target's saved inputs and its benchmark make them alike.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/DamagedPage.hpp"

namespace tarvolin::testing {

/// A database file's bytes, read whole, patched page by page and written back.
class FileImage {
 public:
  explicit FileImage(const std::filesystem::path& file) {
    // In one read: the campaign's test reads hundreds of files under the sanitizers.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    bytes.resize(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  void save(const std::filesystem::path& file) const {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::size_t pageSize() const {
    const auto size = number(16, 2);
    return size == 1 ? 65'536 : size;
  }
  std::size_t usable() const { return pageSize() - static_cast<unsigned char>(bytes.at(20)); }

  /// The big-endian number of `width` bytes at `at` in the file, or at `at` in a page.
  std::uint32_t number(std::size_t at, int width) const {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
  }
  void setNumber(std::size_t at, int width, std::uint32_t value) {
    for (int i = width - 1; i >= 0; --i, value >>= 8) bytes.at(at + i) = static_cast<char>(value);
  }
  /// SQLite's variable-length integer at `at` in the file, read no further than `end`: its value
  /// in `value`, and the bytes it takes (0 where it runs on to `end`).
  std::size_t varintAt(std::size_t at, std::size_t end, std::uint64_t& value) const {
    value = 0;
    for (std::size_t n = 0; at + n < end; ++n) {
      const auto byte = static_cast<unsigned char>(bytes.at(at + n));
      if (n == 8) {
        value = value << 8 | byte;
        return 9;
      }
      value = value << 7 | (byte & 0x7f);
      if ((byte & 0x80) == 0) return n + 1;
    }
    return 0;
  }
  std::size_t pageAt(std::uint32_t page) const { return (page - 1) * pageSize(); }

  // A page of a tree: its header (after the file's own on the first page), its cells' pointers
  // and an inner page's children (the one right of every cell last).
  std::size_t headerOf(std::uint32_t page) const { return pageAt(page) + (page == 1 ? 100 : 0); }
  bool inner(std::uint32_t page) const {
    const auto kind = bytes.at(headerOf(page));
    return kind == 2 || kind == 5;
  }
  std::size_t cells(std::uint32_t page) const { return number(headerOf(page) + 3, 2); }
  std::size_t pointerAt(std::uint32_t page, std::size_t i) const {
    return headerOf(page) + (inner(page) ? 12 : 8) + 2 * i;
  }
  std::uint32_t child(std::uint32_t page, std::size_t i) const {
    return i < cells(page) ? number(pageAt(page) + number(pointerAt(page, i), 2), 4)
                           : number(headerOf(page) + 8, 4);
  }
  void setChild(std::uint32_t page, std::size_t i, std::uint32_t to) {
    setNumber(i < cells(page) ? pageAt(page) + number(pointerAt(page, i), 2) : headerOf(page) + 8,
              4, to);
  }
  /// The most cell pointers a leaf (not the first page) holds before `at` that SQLite still
  /// reads as a page: it takes no more than a sixth of the page's bytes.
  std::size_t mostCells(std::size_t at) const {
    return std::min((at - 8) / 2, (pageSize() - 8) / 6);
  }
  std::uint32_t leftmostLeaf(std::uint32_t page) const {
    while (inner(page)) page = child(page, 0);
    return page;
  }

  std::string bytes;
};

/// The root page of the table in the file.
inline std::uint32_t rootPageOf(const std::filesystem::path& file, const std::string& table) {
  std::uint32_t root = 0;
  withQuery(file, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", [&](sqlite3_stmt* query) {
    sqlite3_bind_text(query, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(query) == SQLITE_ROW) {
      root = static_cast<std::uint32_t>(sqlite3_column_int64(query, 0));
    }
  });
  return root;
}

/// SQLite's variable-length integer for `value`, in exactly `width` bytes (up to 8), as SQLite
/// reads it whatever its leading zeros.
inline std::string varintOf(std::uint64_t value, int width) {
  std::string bytes(static_cast<std::size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, value >>= 7) {
    bytes[static_cast<std::size_t>(i)] =
        static_cast<char>((value & 0x7f) | (i + 1 < width ? 0x80 : 0));
  }
  return bytes;
}

/// How much of a payload of `claimed` bytes a page holds itself, as SQLite's file format gives
/// it: on a leaf of row ids, or on a page of a tree by key.
inline std::uint64_t localBytes(const FileImage& image, std::uint64_t claimed, bool rowIds) {
  const std::uint64_t usable = image.usable();
  const std::uint64_t most = rowIds ? usable - 35 : (usable - 12) * 64 / 255 - 23;
  const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
  if (claimed <= most) return claimed;
  const std::uint64_t spill = least + (claimed - least) % (usable - 4);
  return spill <= most ? spill : least;
}

/// Points every child of the table's root page at its first leaf, and as many cell pointers as
/// that leaf has room for at its last cell (the one nearest the page's end).
inline void fanOntoOneCell(const std::filesystem::path& file, const std::string& table) {
  FileImage image(file);
  const auto root = rootPageOf(file, table);
  const auto leaf = image.leftmostLeaf(root);
  for (std::size_t i = 0; i <= image.cells(root); ++i) image.setChild(root, i, leaf);
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < image.cells(leaf); ++i) {
    last = std::max(last, image.number(image.pointerAt(leaf, i), 2));
  }
  const std::size_t pointers = image.mostCells(last);
  image.setNumber(image.headerOf(leaf) + 1, 2, 0);  // no free block
  image.setNumber(image.headerOf(leaf) + 3, 2, static_cast<std::uint32_t>(pointers));
  image.setNumber(image.headerOf(leaf) + 5, 2, last);
  image.bytes.at(image.headerOf(leaf) + 7) = 0;
  for (std::size_t i = 0; i < pointers; ++i) image.setNumber(image.pointerAt(leaf, i), 2, last);
  image.save(file);
}

/// Which leaf loopingRecord makes the page of one cell: the table's last (its first then points
/// to itself), so that no search for a key of the pages left compares it with the record; or
/// its first (the last points to itself), which a scan in order meets first.
enum class LoopingLeaf { kLast, kFirst };

/// Makes a leaf of the table a page of one cell, at which every pointer the page has room for
/// points: a record claiming `claimed` bytes whose first value (the key of a table without row
/// ids, else the value after the row id) takes nearly all of them, and which overflows into
/// another leaf, made to point to itself. The two pages, each as the image has it.
inline std::pair<std::uint32_t, std::uint32_t> loopingRecord(
    FileImage& image, std::uint32_t root, std::uint64_t claimed,
    LoopingLeaf which = LoopingLeaf::kLast) {
  auto last = root;
  while (image.inner(last)) last = image.child(last, image.cells(last));
  const auto leaf = which == LoopingLeaf::kLast ? last : image.leftmostLeaf(root);
  const auto looping = which == LoopingLeaf::kLast ? image.leftmostLeaf(root) : last;
  const bool rowIds = image.bytes.at(image.headerOf(leaf)) == 13;
  const std::uint64_t usable = image.usable();
  const std::uint64_t local = localBytes(image, claimed, rowIds);
  // The record: its header (its size, the first value's type, a NULL before it where the row id
  // stands in a column), then the value's bytes.
  const std::string header = rowIds
                                 ? std::string("\x07\x00", 2) + varintOf(2 * (claimed - 7) + 13, 5)
                                 : std::string("\x06") + varintOf(2 * (claimed - 6) + 13, 5);
  std::string record = header + "\1";
  record.resize(static_cast<std::size_t>(local), 'k');
  const std::string cell =
      varintOf(claimed, 5) + (rowIds ? std::string("\x01") : "") + record + std::string(4, '\0');
  const std::size_t at = static_cast<std::size_t>(usable) - cell.size();
  std::string page(image.pageSize(), '\0');
  page[0] = static_cast<char>(rowIds ? 13 : 10);
  page.replace(at, cell.size(), cell);
  image.bytes.replace(image.pageAt(leaf), page.size(), page);
  const std::size_t pointers = image.mostCells(at);
  image.setNumber(image.pageAt(leaf) + 3, 2, static_cast<std::uint32_t>(pointers));
  image.setNumber(image.pageAt(leaf) + 5, 2, static_cast<std::uint32_t>(at));
  for (std::size_t i = 0; i < pointers; ++i) {
    image.setNumber(image.pageAt(leaf) + 8 + 2 * i, 2, static_cast<std::uint32_t>(at));
  }
  image.setNumber(image.pageAt(leaf) + usable - 4, 4, looping);
  image.setNumber(image.pageAt(looping), 4, looping);
  return {leaf, looping};
}

/// loopingRecord in the file itself.
inline void loopingRecord(const std::filesystem::path& file, const std::string& table,
                          std::uint64_t claimed, LoopingLeaf which = LoopingLeaf::kLast) {
  FileImage image(file);
  loopingRecord(image, rootPageOf(file, table), claimed, which);
  image.save(file);
}

/// Rewrites every row of the table's leaves (row ids, each leaf under the root, rows of 600 bytes
/// or more) as a record claiming `claimed` bytes that overflows into the table's last leaf, made
/// to point to itself: distinct cells, each of which SQLite reads whole around the loop.
inline void loopingRows(const std::filesystem::path& file, const std::string& table,
                        std::uint64_t claimed) {
  FileImage image(file);
  const auto root = rootPageOf(file, table);
  const auto looping = image.child(root, image.cells(root));
  const std::uint64_t usable = image.usable();
  const std::uint64_t least = (usable - 12) * 32 / 255 - 23;
  // A payload the page holds `least` bytes of, no longer than claimed.
  const std::uint64_t payload = least + (claimed - least) / (usable - 4) * (usable - 4);
  std::string record = std::string("\x07\x00", 2) + varintOf(2 * (payload - 7) + 13, 5);
  record.resize(static_cast<std::size_t>(least), 'k');
  for (std::size_t i = 0; i < image.cells(root); ++i) {
    const auto leaf = image.child(root, i);
    for (std::size_t c = 0; c < image.cells(leaf); ++c) {
      const std::size_t at = image.pageAt(leaf) + image.number(image.pointerAt(leaf, c), 2);
      std::size_t id = at;  // the row id follows the payload's size
      while (static_cast<unsigned char>(image.bytes.at(id)) & 0x80) ++id;
      std::size_t end = ++id;
      while (static_cast<unsigned char>(image.bytes.at(end)) & 0x80) ++end;
      const std::string cell = varintOf(payload, 5) + image.bytes.substr(id, end + 1 - id) +
                               record + std::string(4, '\0');
      image.bytes.replace(at, cell.size(), cell);
      image.setNumber(at + cell.size() - 4, 4, looping);
    }
  }
  image.setNumber(image.pageAt(looping), 4, looping);
  image.save(file);
}

/// Writes the write-ahead log of a file in that mode (SQLite's own format, with big-endian
/// checksums): the pages given, all one commit that claims the file holds `claimedPages` pages.
/// The log's index beside the file, which SQLite makes again from the log, is removed.
inline void writeLog(const std::filesystem::path& file, std::size_t pageSize,
                     const std::vector<std::pair<std::uint32_t, std::string>>& frames,
                     std::uint32_t claimedPages) {
  FileImage log(file);  // only for its numbers
  log.bytes.assign(32, '\0');
  std::uint32_t sum[2] = {0, 0};
  const auto checksum = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 8) {
      sum[0] += log.number(at, 4) + sum[1];
      sum[1] += log.number(at + 4, 4) + sum[0];
    }
  };
  log.setNumber(0, 4, 0x377f0683);
  log.setNumber(4, 4, 3'007'000);
  log.setNumber(8, 4, static_cast<std::uint32_t>(pageSize));
  log.setNumber(16, 4, 0x5a170001);
  log.setNumber(20, 4, 0x5a170002);
  checksum(0, 24);
  log.setNumber(24, 4, sum[0]);
  log.setNumber(28, 4, sum[1]);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t at = log.bytes.size();
    log.bytes.resize(at + 24);
    log.setNumber(at, 4, frames[i].first);
    log.setNumber(at + 4, 4, i + 1 == frames.size() ? claimedPages : 0);
    log.setNumber(at + 8, 4, 0x5a170001);
    log.setNumber(at + 12, 4, 0x5a170002);
    log.bytes += frames[i].second;
    checksum(at, at + 8);
    checksum(at + 24, at + 24 + pageSize);
    log.setNumber(at + 16, 4, sum[0]);
    log.setNumber(at + 20, 4, sum[1]);
  }
  std::filesystem::remove(file.string() + "-shm");
  log.save(file.string() + "-wal");
}

/// Leaves the file (in write-ahead log mode) as it is, and writes a log of one commit that
/// claims `claimedPages` pages, as does its copy of the first page, and holds the table's last
/// and first leaf as loopingRecord makes them.
inline void inflatedInTheLog(const std::filesystem::path& file, const std::string& table,
                             std::uint32_t claimedPages, std::uint64_t claimed) {
  FileImage image(file);
  const auto [leaf, looping] = loopingRecord(image, rootPageOf(file, table), claimed);
  image.setNumber(28, 4, claimedPages);
  const auto page = [&](std::uint32_t number) {
    return std::make_pair(number, image.bytes.substr(image.pageAt(number), image.pageSize()));
  };
  writeLog(file, image.pageSize(), {page(leaf), page(looping), page(1)}, claimedPages);
}

/// Stretches the file to `bytes` with a hole (which holds zeros where read), its first page
/// claiming every page of it.
inline void stretchWithAHole(const std::filesystem::path& file, std::uintmax_t bytes) {
  FileImage image(file);
  image.setNumber(28, 4, static_cast<std::uint32_t>(bytes / image.pageSize()));
  image.save(file);
  std::filesystem::resize_file(file, bytes);
}

/// Makes the table's first leaf as loopingRecord does, then stretches the file with a hole
/// (stretchWithAHole).
inline void stretchedWithAHole(const std::filesystem::path& file, const std::string& table,
                               std::uintmax_t bytes, std::uint64_t claimed) {
  loopingRecord(file, table, claimed);
  stretchWithAHole(file, bytes);
}

/// Leaves the file (in write-ahead log mode) as it is, and writes a log of one commit of its
/// first page, which claims `claimedPages` pages as the commit does, stretched to `logBytes` with
/// a hole past the commit.
inline void sparseLogClaiming(const std::filesystem::path& file, std::uint32_t claimedPages,
                              std::uintmax_t logBytes) {
  FileImage image(file);
  image.setNumber(28, 4, claimedPages);
  writeLog(file, image.pageSize(), {{1, image.bytes.substr(0, image.pageSize())}}, claimedPages);
  std::filesystem::resize_file(file.string() + "-wal", logBytes);
}

/// Writes the keys of the inner page of a table of row ids, each in the bytes it takes, as 0 and
/// the largest row id (or the largest number those bytes hold) in turn.
inline void jumpingKeys(const std::filesystem::path& file, std::uint32_t page,
                        std::uint64_t largest) {
  FileImage image(file);
  for (std::size_t i = 0; i < image.cells(page); ++i) {
    const std::size_t key = image.pageAt(page) + image.number(image.pointerAt(page, i), 2) + 4;
    int width = 1;
    while (width < 8 && (static_cast<unsigned char>(image.bytes.at(key + width - 1)) & 0x80))
      ++width;
    const std::uint64_t most = (std::uint64_t{1} << (7 * width)) - 1;
    image.bytes.replace(key, static_cast<std::size_t>(width),
                        varintOf(i % 2 == 0 ? 0 : std::min(largest, most), width));
  }
  image.save(file);
}

/// Points the first cell pointer of the table's first leaf at the last byte the page uses, which
/// then reads as a whole one-byte number: a cell whose first number ends where the page does.
inline void cellOnTheLastByte(const std::filesystem::path& file, const std::string& table) {
  FileImage image(file);
  const auto leaf = image.leftmostLeaf(rootPageOf(file, table));
  image.setNumber(image.pointerAt(leaf, 0), 2, static_cast<std::uint32_t>(image.usable() - 1));
  image.bytes.at(image.pageAt(leaf) + image.usable() - 1) = 5;
  image.save(file);
}

/// Appends a page of `bytes` (a page's size) to the image; its number.
inline std::uint32_t appendPage(FileImage& image, const std::string& bytes) {
  image.bytes += bytes;
  const auto pages = static_cast<std::uint32_t>(image.bytes.size() / image.pageSize());
  image.setNumber(28, 4, pages);  // the count the first page keeps, valid as it was
  return pages;
}

/// Makes the tree of a table without row ids (its key the first of `columns` text columns) one
/// level deeper: its root becomes an inner page of one cell above the old root's copy, so that
/// every search of the table compares with that cell's record. The record claims `claimed` bytes
/// and overflows into a page that points to itself; its key is "b" and the rest of it one long
/// second value (`longKey` false), or its key, of "b"s, takes nearly all it claims. Left of it, a
/// leaf of one row keyed "a"; the table's own rows (keyed past "bb...") are right of it, where
/// SQLite's search sends them whatever the record holds past its first bytes.
inline void loopingRootKey(const std::filesystem::path& file, const std::string& table,
                           std::uint64_t claimed, bool longKey, int columns = 2) {
  FileImage image(file);
  const auto root = rootPageOf(file, table);
  const auto size = image.pageSize();
  const std::uint64_t usable = image.usable();
  const auto oldRoot = appendPage(image, image.bytes.substr(image.pageAt(root), size));
  // The leaf: one row, "a" in each column, in a cell at the end of the page.
  std::string row(1, static_cast<char>(1 + columns));
  row += std::string(static_cast<std::size_t>(columns), '\x0f') +
         std::string(static_cast<std::size_t>(columns), 'a');
  const std::string leafCell = varintOf(row.size(), 1) + row;
  std::string leaf(size, '\0');
  const std::size_t leafAt = static_cast<std::size_t>(usable) - leafCell.size();
  leaf[0] = 10;
  leaf.replace(leafAt, leafCell.size(), leafCell);
  const auto left = appendPage(image, leaf);
  const auto looping = appendPage(image, std::string(size, 'l'));
  image.setNumber(image.pageAt(looping), 4, looping);
  // The record: its header (its size, each value's type: a five-byte text and NULLs, or "b",
  // a five-byte text and NULLs), then the values.
  const auto nulls = std::string(static_cast<std::size_t>(columns - (longKey ? 1 : 2)), '\0');
  const std::uint64_t header = 1 + (longKey ? 5 : 6) + nulls.size();
  std::string record(1, static_cast<char>(header));
  if (longKey) {
    record += varintOf(2 * (claimed - header) + 13, 5) + nulls;
  } else {
    record += "\x0f" + varintOf(2 * (claimed - header - 1) + 13, 5) + nulls + "b";
  }
  record.resize(static_cast<std::size_t>(localBytes(image, claimed, false)), 'b');
  // The root: an inner page of one cell, the leaf left of it, the old root's copy right of it.
  const std::string cell =
      std::string(4, '\0') + varintOf(claimed, 5) + record + std::string(4, '\0');
  const std::size_t at = static_cast<std::size_t>(usable) - cell.size();
  std::string page(size, '\0');
  page.replace(at, cell.size(), cell);
  image.bytes.replace(image.pageAt(root), size, page);
  const std::size_t head = image.headerOf(root);
  image.bytes.at(head) = 2;
  image.setNumber(head + 3, 2, 1);
  image.setNumber(head + 5, 2, static_cast<std::uint32_t>(at));
  image.setNumber(head + 8, 4, oldRoot);
  image.setNumber(head + 12, 2, static_cast<std::uint32_t>(at));
  image.setNumber(image.pageAt(root) + at, 4, left);
  image.setNumber(image.pageAt(root) + at + cell.size() - 4, 4, looping);
  image.save(file);
}

/// Rewrites the cells of rows of the table (row ids, a body of one text column) whose records
/// overflow, at the given row ids, to claim about `claimed` bytes, each overflowing into its own
/// first overflow page made to point to itself: rows that SQLite reads whole around the loop.
/// Each cell keeps its size on the page. The rows' leaves are found by `leaves`.
inline void loopingLongRows(const std::filesystem::path& file, const std::vector<Leaf>& leaves,
                            const std::vector<std::int64_t>& ids, std::uint64_t claimed) {
  FileImage image(file);
  const std::uint64_t usable = image.usable();
  for (const auto& leaf : leaves) {
    const auto page = static_cast<std::uint32_t>(leaf.page);
    for (std::size_t c = 0; c < image.cells(page); ++c) {
      const std::size_t at = image.pageAt(page) + image.number(image.pointerAt(page, c), 2);
      std::uint64_t size = 0, rowId = 0;
      const std::size_t width = image.varintAt(at, image.bytes.size(), size);  // of the size
      const std::size_t idEnd = at + width + image.varintAt(at + width, image.bytes.size(), rowId);
      if (std::find(ids.begin(), ids.end(), static_cast<std::int64_t>(rowId)) == ids.end()) {
        continue;
      }
      const std::uint64_t local = localBytes(image, size, true);
      if (local == size) continue;  // no overflow
      // As long as claimed, in whole overflow pages more: the page holds as much of it as before.
      const std::uint64_t more =
          claimed > size ? (claimed - size) / (usable - 4) * (usable - 4) : 0;
      const std::uint64_t now = size + more;
      image.bytes.replace(at, width, varintOf(now, static_cast<int>(width)));
      // The record: its header's size, a NULL for the row id's column, the body's type.
      const std::size_t record = idEnd;
      std::size_t typeWidth = 1;
      while (static_cast<unsigned char>(image.bytes.at(record + 1 + typeWidth)) & 0x80) ++typeWidth;
      const std::uint64_t headerBytes = static_cast<unsigned char>(image.bytes.at(record));
      image.bytes.replace(record + 2, typeWidth,
                          varintOf(2 * (now - headerBytes) + 13, static_cast<int>(typeWidth)));
      const std::size_t pointer = record + static_cast<std::size_t>(local);
      const auto first = image.number(pointer, 4);
      image.setNumber(image.pageAt(first), 4, first);
    }
  }
  image.save(file);
}

/// Makes the last leaf of the table (row ids, a body of one text column) a page of cells eight
/// bytes apart, each a row of `payload` bytes that lie over the cells after it, with row ids
/// from `firstId` on, in order: a scan reads each whole, the page's bytes over and over.
inline void overlappingRows(const std::filesystem::path& file, const std::string& table,
                            std::uint64_t payload, std::uint64_t firstId) {
  FileImage image(file);
  auto leaf = rootPageOf(file, table);
  while (image.inner(leaf)) leaf = image.child(leaf, image.cells(leaf));
  const std::size_t usable = image.usable();
  const std::size_t last = usable - static_cast<std::size_t>(payload) - 4;
  std::size_t cells = image.mostCells(last);
  std::size_t first = 8 + 2 * cells;
  while (first + 8 * (cells - 1) > last) first = 8 + 2 * --cells;
  std::string page(image.pageSize(), 'b');
  page[0] = 13;
  const std::string body = varintOf(2 * (payload - 4) + 13, 2);
  for (std::size_t i = 0; i < cells; ++i) {
    const std::size_t at = first + 8 * i;
    const std::string cell =
        varintOf(payload, 2) + varintOf(firstId + i, 2) + "\x04" + std::string(1, '\0') + body;
    page.replace(at, cell.size(), cell);
    page[8 + 2 * i] = static_cast<char>(at >> 8);
    page[9 + 2 * i] = static_cast<char>(at & 0xff);
  }
  image.bytes.replace(image.pageAt(leaf), page.size(), page);
  image.setNumber(image.pageAt(leaf) + 1, 2, 0);
  image.setNumber(image.pageAt(leaf) + 3, 2, static_cast<std::uint32_t>(cells));
  image.setNumber(image.pageAt(leaf) + 5, 2, static_cast<std::uint32_t>(first));
  image.bytes.at(image.pageAt(leaf) + 7) = 0;
  image.save(file);
}

/// Points the first child of the root of table `from` (an inner page) at the root of table
/// `to`: one four-byte write, after which `from`'s tree holds `to`'s as well.
inline void pointedIntoAnotherTree(const std::filesystem::path& file, const std::string& from,
                                   const std::string& to) {
  FileImage image(file);
  image.setChild(rootPageOf(file, from), 0, rootPageOf(file, to));
  image.save(file);
}

}  // namespace tarvolin::testing
