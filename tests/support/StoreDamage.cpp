#include "support/StoreDamage.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/CraftedPages.hpp"
#include "support/DamagedPage.hpp"

namespace tarvolin::testing {

namespace {

// What a disk writes, or fails to, at once.
constexpr std::size_t kSector = 512;

/// A page of a tree as dbstat reads it: its number, its tree (a table or an index), the table
/// the tree belongs to, its type ("internal", "leaf" or "overflow") and its cells.
struct TreePage {
  std::uint32_t page = 0;
  std::string tree;
  std::string table;
  std::string type;
  int cells = 0;
};

/// Where the pages of the file's trees lie, as SQLite reads the file with its log.
struct Layout {
  std::size_t pageSize = 0;
  std::uint32_t inFile = 0;  // the whole pages the file holds
  std::vector<LogFrame> frames;
  std::set<std::uint32_t> logged;  // pages with a committed copy in the log
  std::vector<TreePage> pages;     // those of the trees of the tables named
  std::map<std::string, std::uint32_t> roots;

  /// The pages of the kind (a type, or any for none) of those trees that the file holds, those
  /// whose latest copy is the file's own where there are any.
  std::vector<TreePage> ofType(const std::string& type, bool tablesOnly = false) const {
    std::vector<TreePage> fileOwn, all;
    for (const auto& page : pages) {
      if ((!type.empty() && page.type != type) || (tablesOnly && page.tree != page.table) ||
          page.page > inFile) {
        continue;
      }
      all.push_back(page);
      if (!logged.contains(page.page)) fileOwn.push_back(page);
    }
    return fileOwn.empty() ? all : fileOwn;
  }
};

std::filesystem::path logOf(const std::filesystem::path& file) {
  return file.string() + "-wal";
}

Layout layoutOf(const std::filesystem::path& file, const std::vector<std::string>& tables) {
  Layout layout;
  const ReadOnlyFile source(file);
  std::map<std::string, std::string> tableOf;  // each tree's table, for the tables named
  withQuery(source.db(), "SELECT name, tbl_name, rootpage FROM sqlite_schema WHERE rootpage > 0",
            [&](sqlite3_stmt* query) {
              while (sqlite3_step(query) == SQLITE_ROW) {
                const auto table = textOf(query, 1);
                if (std::find(tables.begin(), tables.end(), table) == tables.end()) continue;
                tableOf[textOf(query, 0)] = table;
                if (textOf(query, 0) == table) {
                  layout.roots[table] = static_cast<std::uint32_t>(sqlite3_column_int64(query, 2));
                }
              }
            });
  withQuery(source.db(), "SELECT name, pageno, pagetype, ncell FROM dbstat ORDER BY pageno",
            [&](sqlite3_stmt* query) {
              while (sqlite3_step(query) == SQLITE_ROW) {
                const auto tree = tableOf.find(textOf(query, 0));
                if (tree == tableOf.end()) continue;
                layout.pages.push_back({static_cast<std::uint32_t>(sqlite3_column_int64(query, 1)),
                                        tree->first, tree->second, textOf(query, 2),
                                        sqlite3_column_int(query, 3)});
              }
            });
  withQuery(source.db(), "PRAGMA page_size", [&](sqlite3_stmt* query) {
    if (sqlite3_step(query) == SQLITE_ROW) {
      layout.pageSize = static_cast<std::size_t>(sqlite3_column_int64(query, 0));
    }
  });
  if (layout.pageSize == 0) return layout;
  layout.inFile = static_cast<std::uint32_t>(std::filesystem::file_size(file) / layout.pageSize);
  if (std::filesystem::exists(logOf(file))) {
    layout.frames = committedFrames(FileImage(logOf(file)).bytes, layout.pageSize);
    for (const auto& frame : layout.frames) layout.logged.insert(frame.page);
  }
  return layout;
}

std::string listed(const std::vector<TreePage>& pages) {
  std::string text;
  for (const auto& page : pages) {
    text += (text.empty() ? "" : ", ") + std::to_string(page.page) + " (" + page.tree + " " +
            page.type + ")";
  }
  return text;
}

/// `count` distinct pages among those given (all of them where there are no more).
std::vector<TreePage> choose(std::vector<TreePage> pages, std::size_t count, Seeded& random) {
  std::vector<TreePage> chosen;
  while (chosen.size() < count && !pages.empty()) {
    const auto at = random.below(pages.size());
    chosen.push_back(pages[at]);
    pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return chosen;
}

/// Writes runs of random bytes over the page: on a page of a tree, over its header and cell
/// pointers or over its cells, where a byte changed changes what the page says.
void scribble(FileImage& image, const TreePage& page, Seeded& random) {
  const std::size_t at = image.pageAt(page.page);
  const std::size_t usable = image.usable();
  for (auto runs = random.between(1, 3); runs > 0; --runs) {
    std::size_t from = 0, to = usable;
    if (page.type != "overflow") {
      const std::size_t header = image.headerOf(page.page) - at;
      const std::size_t pointers = header + (image.inner(page.page) ? 12 : 8) + 2 * page.cells;
      std::size_t content = image.number(image.headerOf(page.page) + 5, 2);
      if (content == 0) content = 65'536;
      if (random.oneIn(3) || content >= usable) {
        from = header;
        to = std::min(pointers, usable);
      } else {
        from = content;
      }
    }
    const std::size_t start = from + random.below(to - from);
    const std::size_t end = std::min<std::size_t>(start + random.between(1, 48), usable);
    for (std::size_t i = start; i < end; ++i) {
      image.bytes.at(at + i) = static_cast<char>(random.byte());
    }
  }
}

/// Whether every cell that the page's pointers give, as SQLite reads them, ends within the bytes
/// the page uses: its numbers, and the part of its record the page holds. SQLite reads a cell that
/// runs past its page on into memory of its own that follows the page (its cache's pointers), so
/// that what such a file reads depends on the process, not on the file's bytes.
bool cellsWithinThePage(const FileImage& image, std::uint32_t page) {
  const std::size_t at = image.pageAt(page);
  const std::size_t header = image.headerOf(page);
  const auto kind = static_cast<unsigned char>(image.bytes.at(header));
  const std::size_t usable = image.usable();
  const std::size_t cells = image.cells(page);
  // SQLite reads no cell of a page of another kind, or of one claiming more cells than fit.
  if ((kind != 2 && kind != 5 && kind != 10 && kind != 13) || cells > (image.pageSize() - 8) / 6) {
    return true;
  }
  const bool inner = kind == 2 || kind == 5;
  const bool rowIds = kind == 5 || kind == 13;
  for (std::size_t i = 0; i < cells; ++i) {
    std::size_t end =
        (image.number(image.pointerAt(page, i), 2) & (image.pageSize() - 1)) + (inner ? 4 : 0);
    // A number of up to nine bytes, false where it runs past the page.
    const auto number = [&](std::uint64_t& value) {
      const auto taken = image.varintAt(at + end, at + usable, value);
      end += taken;
      return taken > 0;
    };
    std::uint64_t payload = 0, rowId = 0;
    if (kind == 5) {
      if (!number(rowId)) return false;
      continue;
    }
    if (!number(payload) || (kind == 13 && !number(rowId))) return false;
    // With the first overflow page's number where the page holds less than all of it.
    const std::uint64_t local = localBytes(image, payload, rowIds);
    if (end + local + (local < payload ? 4 : 0) > usable) return false;
  }
  return true;
}

std::optional<std::string> randomBytes(const std::filesystem::path& file, const Layout& layout,
                                       const std::string& type, Seeded& random) {
  const auto pages = choose(layout.ofType(type), random.between(1, 3), random);
  if (pages.empty()) return std::nullopt;
  // Drawn again where a cell would run past its page (cellsWithinThePage): SQLite's reads of the
  // file would then not be the file's alone.
  const FileImage original(file);
  for (int draw = 0; draw < 64; ++draw) {
    FileImage image = original;
    for (const auto& page : pages) scribble(image, page, random);
    if (std::all_of(pages.begin(), pages.end(),
                    [&](const TreePage& page) { return cellsWithinThePage(image, page.page); })) {
      image.save(file);
      return "random bytes on page " + listed(pages);
    }
  }
  return std::nullopt;
}

std::optional<std::string> zeroedSectors(const std::filesystem::path& file, const Layout& layout,
                                         Seeded& random) {
  const auto pages = choose(layout.ofType(""), 1, random);
  if (pages.empty()) return std::nullopt;
  FileImage image(file);
  const std::size_t start =
      image.pageAt(pages[0].page) + kSector * random.below(image.pageSize() / kSector);
  const std::size_t end = std::min(
      image.bytes.size(), start + kSector * random.between(1, 2 * image.pageSize() / kSector));
  std::fill(image.bytes.begin() + static_cast<std::ptrdiff_t>(start),
            image.bytes.begin() + static_cast<std::ptrdiff_t>(end), '\0');
  image.save(file);
  return "bytes " + std::to_string(start) + " to " + std::to_string(end) + " zeroed, from page " +
         listed(pages);
}

std::optional<std::string> cutWithTheLogPast(const std::filesystem::path& file,
                                             const Layout& layout, Seeded& random) {
  if (layout.logged.empty()) return std::nullopt;
  const auto lastLogged = *layout.logged.rbegin();
  // A page of the file's own that the log holds pages past, ideally a tree's.
  std::vector<TreePage> candidates;
  for (const auto& page : layout.pages) {
    if (page.type != "overflow" && page.page > 1 && page.page <= layout.inFile &&
        page.page < lastLogged && !layout.logged.contains(page.page)) {
      candidates.push_back(page);
    }
  }
  if (candidates.empty()) return std::nullopt;
  const auto page = choose(candidates, 1, random).front();
  const std::size_t cut =
      (page.page - 1) * layout.pageSize + random.between(1, layout.pageSize - 1);
  std::filesystem::resize_file(file, cut);
  std::string done = "the file cut at byte " + std::to_string(cut) + ", within page " +
                     listed({page}) + "; the log holds pages up to " + std::to_string(lastLogged);
  // Said where the file and its log hold the bytes of fewer pages than the log's last commit
  // claims (the pages past the cut that the log holds still read): a reader that bounds the
  // pages by the bytes there finds fewer than SQLite does.
  const std::uintmax_t there = cut + std::filesystem::file_size(logOf(file));
  const auto claimed = layout.frames.back().pagesCommitted;
  if (there / layout.pageSize < claimed) {
    done += ", whose last commit claims " + std::to_string(claimed) +
            " pages; the file and log hold the bytes of " + std::to_string(there / layout.pageSize);
  }
  return done;
}

std::optional<std::string> swappedPages(const std::filesystem::path& file, const Layout& layout,
                                        Seeded& random) {
  std::vector<TreePage> candidates;
  for (const auto& page : layout.ofType("")) {
    if (page.page > 1 && page.page <= layout.inFile) candidates.push_back(page);
  }
  const auto pages = choose(candidates, 2, random);
  if (pages.size() < 2) return std::nullopt;
  FileImage image(file);
  std::swap_ranges(image.bytes.begin() + static_cast<std::ptrdiff_t>(image.pageAt(pages[0].page)),
                   image.bytes.begin() +
                       static_cast<std::ptrdiff_t>(image.pageAt(pages[0].page) + image.pageSize()),
                   image.bytes.begin() + static_cast<std::ptrdiff_t>(image.pageAt(pages[1].page)));
  image.save(file);
  return "pages " + listed(pages) + " swapped";
}

std::optional<std::string> childIntoAnotherTree(const std::filesystem::path& file,
                                                const Layout& layout, Seeded& random) {
  // The pointer: on an inner page of a table, its root at least as often as not.
  auto inner = layout.ofType("internal", true);
  std::erase_if(inner, [&](const TreePage& page) {
    return page.page > layout.inFile || layout.logged.contains(page.page);
  });
  if (inner.empty()) return std::nullopt;
  auto from = choose(inner, 1, random).front();
  if (random.oneIn(2)) {
    for (const auto& page : inner) {
      if (page.page == layout.roots.at(page.table) && page.table == from.table) from = page;
    }
  }
  // Into the tree of another table that holds rows: its root at least as often as not.
  std::vector<TreePage> into;
  std::set<std::string> withRows;
  for (const auto& page : layout.pages) {
    if (page.tree == page.table && page.table != from.table && page.type == "leaf" &&
        page.cells > 0) {
      withRows.insert(page.table);
    }
  }
  for (const auto& page : layout.pages) {
    if (withRows.contains(page.table) && page.tree == page.table && page.type != "overflow") {
      into.push_back(page);
    }
  }
  if (into.empty()) return std::nullopt;
  auto to = choose(into, 1, random).front();
  if (random.oneIn(2)) {
    for (const auto& page : into) {
      if (page.table == to.table && page.page == layout.roots.at(page.table)) to = page;
    }
  }
  FileImage image(file);
  const std::size_t child = random.oneIn(2) ? 0 : random.below(image.cells(from.page) + 1);
  const auto was = image.child(from.page, child);
  image.setChild(from.page, child, to.page);
  image.save(file);
  return "child " + std::to_string(child) + " of page " + listed({from}) + " set from " +
         std::to_string(was) + " to page " + listed({to});
}

std::optional<std::string> logFrameBytes(const std::filesystem::path& file, const Layout& layout,
                                         Seeded& random) {
  if (layout.frames.empty()) return std::nullopt;
  const auto frame = layout.frames[random.below(layout.frames.size())];
  FileImage log(logOf(file));
  const std::size_t length = 24 + layout.pageSize;
  for (auto bytes = random.between(1, 8); bytes > 0; --bytes) {
    // Any byte of the frame: a changed one breaks its checksum, or its salt.
    const std::size_t at = frame.at + random.below(length);
    log.bytes.at(at) =
        static_cast<char>(log.bytes.at(at) ^ static_cast<char>(random.between(1, 255)));
  }
  log.save(logOf(file));
  return "frame " + std::to_string((frame.at - 32) / length) + " of " +
         std::to_string(layout.frames.size()) + " (page " + std::to_string(frame.page) +
         ") changed";
}

}  // namespace

const char* nameOf(Damage kind) {
  switch (kind) {
    case Damage::kLeafBytes:
      return "random bytes over leaves";
    case Damage::kInnerBytes:
      return "random bytes over inner pages";
    case Damage::kOverflowBytes:
      return "random bytes over overflow pages";
    case Damage::kZeroedSectors:
      return "zeroed sectors";
    case Damage::kCutWithTheLogPast:
      return "file cut mid-page, log past the cut";
    case Damage::kSwappedPages:
      return "two pages swapped";
    case Damage::kChildIntoAnotherTree:
      return "child pointer into another tree";
    case Damage::kLogFrameBytes:
      return "bytes of a log frame changed";
  }
  return "?";
}

std::optional<Damage> damageNamed(const std::string& name) {
  for (const auto kind : kDamages) {
    if (name == nameOf(kind)) return kind;
  }
  return std::nullopt;
}

std::vector<LogFrame> committedFrames(const std::string& log, std::size_t pageSize) {
  std::vector<LogFrame> frames;
  const auto* bytes = reinterpret_cast<const unsigned char*>(log.data());
  const auto number = [bytes](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  if (log.size() < 32 || (number(0) & ~1u) != 0x377f0682 || number(8) != pageSize) return frames;
  // The checksums run over the words in the byte order the log's magic number names; they are
  // written big-endian.
  const bool bigEndian = (number(0) & 1) != 0;
  const auto word = [&](std::size_t at) {
    return bigEndian ? number(at) : __builtin_bswap32(number(at));
  };
  std::uint32_t sum[2] = {0, 0};
  const auto checksum = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 8) {
      sum[0] += word(at) + sum[1];
      sum[1] += word(at + 4) + sum[0];
    }
  };
  checksum(0, 24);
  if (sum[0] != number(24) || sum[1] != number(28)) return frames;
  std::vector<LogFrame> pending;
  for (std::size_t at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize) {
    if (log.compare(at + 8, 8, log, 16, 8) != 0) break;
    checksum(at, at + 8);
    checksum(at + 24, at + 24 + pageSize);
    if (sum[0] != number(at + 16) || sum[1] != number(at + 20)) break;
    pending.push_back({number(at), at, number(at + 4)});
    if (pending.back().pagesCommitted != 0) {
      frames.insert(frames.end(), pending.begin(), pending.end());
      pending.clear();
    }
  }
  return frames;
}

std::optional<std::string> damage(const std::filesystem::path& file,
                                  const std::vector<std::string>& tables, Damage kind,
                                  Seeded& random) {
  const auto layout = layoutOf(file, tables);
  if (layout.pageSize == 0) return std::nullopt;
  std::optional<std::string> done;
  switch (kind) {
    case Damage::kLeafBytes:
      done = randomBytes(file, layout, "leaf", random);
      break;
    case Damage::kInnerBytes:
      done = randomBytes(file, layout, "internal", random);
      break;
    case Damage::kOverflowBytes:
      done = randomBytes(file, layout, "overflow", random);
      break;
    case Damage::kZeroedSectors:
      done = zeroedSectors(file, layout, random);
      break;
    case Damage::kCutWithTheLogPast:
      done = cutWithTheLogPast(file, layout, random);
      break;
    case Damage::kSwappedPages:
      done = swappedPages(file, layout, random);
      break;
    case Damage::kChildIntoAnotherTree:
      done = childIntoAnotherTree(file, layout, random);
      break;
    case Damage::kLogFrameBytes:
      done = logFrameBytes(file, layout, random);
      break;
  }
  // SQLite makes the log's index again from the log, as after a crash.
  std::filesystem::remove(file.string() + "-shm");
  return done;
}

}  // namespace tarvolin::testing
