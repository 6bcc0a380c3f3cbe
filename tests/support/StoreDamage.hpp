// Damage of many kinds to a database file and its write-ahead log, as a failing disk, a torn write
// or a writer killed mid-way leaves them, each placed where a seed says: random bytes over a
// table's leaves, over its inner pages or over the pages its records overflow to; zeroed sectors;
// the file cut within a page while the log holds pages past the cut; two pages swapped; a child
// pointer of one table's tree pointing into another table's tree; bytes of a frame of the log
// changed, where SQLite's recovery of the log then stops. The pages are found by SQLite's own
// dbstat table, the log's frames by its format. The carry's campaign and its longer run share
// them (CarryCampaign.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarvolin::testing {

enum class Damage {
  kLeafBytes,
  kInnerBytes,
  kOverflowBytes,
  kZeroedSectors,
  kCutWithTheLogPast,
  kSwappedPages,
  kChildIntoAnotherTree,
  kLogFrameBytes,
};

inline constexpr Damage kDamages[] = {
    Damage::kLeafBytes,
    Damage::kInnerBytes,
    Damage::kOverflowBytes,
    Damage::kZeroedSectors,
    Damage::kCutWithTheLogPast,
    Damage::kSwappedPages,
    Damage::kChildIntoAnotherTree,
    Damage::kLogFrameBytes,
};
// Each kind once, in order: the campaign runs every kind by this table.
static_assert([] {
  for (std::size_t i = 0; i < std::size(kDamages); ++i) {
    if (kDamages[i] != static_cast<Damage>(i)) return false;
  }
  return std::size(kDamages) == static_cast<std::size_t>(Damage::kLogFrameBytes) + 1;
}());

/// The kind's name, as reports give it.
const char* nameOf(Damage kind);
/// The kind named so (nameOf), if any.
std::optional<Damage> damageNamed(const std::string& name);

/// Numbers drawn from a seed: the same seed draws the same numbers with any compiler and standard
/// library (the engine is the standard's own; the draws are plain remainders, not its
/// distributions, whose results the standard leaves open).
class Seeded {
 public:
  explicit Seeded(std::uint64_t seed) : engine_(seed) {}

  /// From 0 to `n` - 1 (0 when `n` is 0).
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : engine_() % n; }
  /// From `low` to `high`, both included.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + below(high - low + 1);
  }
  bool oneIn(std::uint64_t n) { return below(n) == 0; }
  unsigned char byte() { return static_cast<unsigned char>(engine_()); }

 private:
  std::mt19937_64 engine_;
};

/// A frame of a write-ahead log: the page it holds, where the frame begins in the log, and on the
/// last frame of a commit the pages the file holds from then on (0 on the others).
struct LogFrame {
  std::uint32_t page = 0;
  std::size_t at = 0;
  std::uint32_t pagesCommitted = 0;
};

/// The frames of the log (its bytes) that SQLite's recovery takes: those up to the last commit
/// among the frames whose salt and checksums hold, in order. None where the log's header does not
/// hold, or its page size is not `pageSize`.
std::vector<LogFrame> committedFrames(const std::string& log, std::size_t pageSize);

/// Damages the file (which no connection has open) or its log with the kind, on the pages of the
/// trees of `tables` (and of their indexes), where the seeded numbers place it. Pages whose latest
/// copy the log holds are left alone where others will do: damage to the file's older copy of
/// them would cost nothing. Random bytes that would leave a cell running past its page are drawn
/// again: SQLite reads such a cell on into its own memory, and what the file reads then depends
/// on the process. What it did, in a line; absent where the file offers the kind nothing (no
/// inner page, no log, no table with rows to point into), and then it is unchanged.
std::optional<std::string> damage(const std::filesystem::path& file,
                                  const std::vector<std::string>& tables, Damage kind,
                                  Seeded& random);

}  // namespace tarvolin::testing
