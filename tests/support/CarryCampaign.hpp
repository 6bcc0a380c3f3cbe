// A campaign of seeded damage against the carry of rows (platform/storage/RowCarry.hpp), over
// files shaped as the library makes them.
//
// Each seed makes, through the library's own code, a store file (queued positions with every
// column set, some of them sent and deleted; the REST queue; trips with their routes; offline
// trips with their events) and a settings file (the library's keys with values of every kind,
// some long enough to overflow, more keys beside them, a history appended as rows of its own,
// some keys removed), each with a page size and sizes of its own, and for half the seeds with
// their later writes left in the write-ahead log. Then for each kind of damage (StoreDamage.hpp)
// a copy of each file is damaged, each key ever written is read alone from it (what still reads,
// and as what), and the rows are carried into a new file of the same schema. The new file must
// hold each row that reads as written exactly so; every row in it must be as written or exactly
// as the damaged file reads it (alone, or else in a scan of its table from a key on), as a table
// of that schema stores it; no key twice; and the carry must count the rows it holds. A row the
// damaged file reads otherwise than written (its record damaged) may be left out.
//
// The library's code runs in the environment in force: a test installs its own loop first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/StoreDamage.hpp"

namespace tarvolin::testing {

/// The two kinds of SQLite file the library makes.
enum class LibraryFile { kStore, kSettings };

const char* nameOf(LibraryFile file);

/// What one carry of one damaged file came to.
struct CarryCheck {
  std::uint64_t seed = 0;
  LibraryFile file = LibraryFile::kStore;
  Damage kind = Damage::kLeafBytes;
  /// What the damage did, the shape of the file it did it to, and what the carry did.
  std::string damage;
  std::string shape;
  std::string work;
  /// The keys ever written to the file's tables; those whose row reads, alone, as one of the
  /// versions it was written with; and those of them not in the new file as they read.
  std::size_t written = 0;
  std::size_t readAsWritten = 0;
  std::size_t lost = 0;
  /// Of those, the keys the new file holds another row under (a damaged record that came first).
  std::size_t replaced = 0;
  /// Rows carried otherwise than written and than read alone, as a scan of the damaged table
  /// reads them (a damaged record that a search by its key does not pass).
  std::size_t readInAScan = 0;
  /// Each fault found, with its table and keys.
  std::vector<std::string> faults;

  /// The seed, file, kind, shape, damage and faults (and with them, what the carry did), for a
  /// failure's message.
  std::string describe() const;
};

/// Makes the seed's two files in folders of their own in the folder (each emptied first) and
/// checks a carry out of each under every kind of damage (or the one given) that finds something
/// there to damage, handing each check to `checked`. The files of each file's last check stay
/// there (as made, the damaged copy, the file carried into) for a look at a fault. What went wrong
/// in making the files; nothing when they were made.
std::optional<std::string> runSeed(std::uint64_t seed, const std::filesystem::path& folder,
                                   const std::function<void(const CarryCheck&)>& checked,
                                   std::optional<Damage> only = std::nullopt);

/// Checks summed by kind of damage and file.
class Tally {
 public:
  struct Sum {
    std::size_t stores = 0;
    std::size_t readAsWritten = 0;
    std::size_t stoppedReading = 0;  // rows written that no longer read as written
    std::size_t lost = 0;
    std::size_t replaced = 0;
    std::size_t readInAScan = 0;
    std::vector<std::uint64_t> failedSeeds;

    Sum& operator+=(const Sum& more);
  };

  void add(const CarryCheck& check);
  /// The sum of the kind over both files.
  Sum of(Damage kind) const;
  /// A line for each kind and file: stores, rows that read as written, rows that no longer do,
  /// rows lost (and of them, those whose key holds another row in the new file), rows carried as
  /// only a scan reads them, and the seeds whose carry found fault.
  std::string table() const;

 private:
  std::map<std::pair<Damage, LibraryFile>, Sum> sums_;
};

}  // namespace tarvolin::testing
