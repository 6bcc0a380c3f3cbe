// A small file of two alternating slots, each able to hold one checksummed record, for values
// rewritten so often that a database transaction per change would cost more than the change.
//
// A write puts the new record into the slot that does not hold the newest one, with one write
// call and no sync: the newest record on disk is never touched, so a write cut short (a power
// loss part way) leaves a slot whose checksum fails and the other slot's record stands. A record
// whose write returned true survives the process being killed right after. At open the intact
// record with the higher sequence number wins.
//
// Layout: the file is two slots of equal size (a multiple of 4 KiB); each slot starts with a
// header (magic "TSLT", record length, sequence number, CRC-32C of the sequence, length and
// record, all little-endian) followed by the record. A record too large for its slot makes the
// file grow: it is written anew beside it and renamed into place (synced), as is a file whose
// size is not of that layout. The file is created with mode 0600, and opened only as a regular
// file: never through a link at its name, never waiting on a FIFO or a device.
//
// Not safe for concurrent use: the owner serialises its calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin::platform {

class SlotFile {
 public:
  /// Reads the newest intact record of the file, if there is one; creates nothing yet.
  explicit SlotFile(std::filesystem::path file);
  ~SlotFile();
  SlotFile(const SlotFile&) = delete;
  SlotFile& operator=(const SlotFile&) = delete;

  /// The newest intact record found at open; absent when the file held none.
  const std::optional<std::string>& recordAtOpen() const { return recordAtOpen_; }
  /// True when the file exists but holds no intact record while some of it is not zero: a
  /// damaged file, or one of a layout this version does not know; also when what is at the name
  /// is no regular file to read (a link, which is never followed, a FIFO, a folder, a device) or
  /// far larger than any slot file.
  bool unreadableAtOpen() const { return unreadableAtOpen_; }

  /// Makes the record the newest: one write into the other slot, no sync. False when the file
  /// could not be made or written; the newest record on disk is then still the earlier one.
  bool write(std::string_view record);
  /// Makes the record the only one in the file, or, with none, leaves no record at all: the
  /// other slot is overwritten with zeros and the file synced before it returns, so no earlier
  /// record is left in it. False when any step failed.
  bool replace(std::optional<std::string_view> record);

  const std::filesystem::path& file() const { return file_; }

  /// Bytes before the record in a slot.
  static constexpr std::size_t kHeaderSize = 20;
  /// The smallest slot, and the unit of slot sizes.
  static constexpr std::size_t kSlotUnit = 4096;

 private:
  bool openForWriting();
  /// Writes the whole file anew (the record in slot 0) beside it and renames it into place.
  bool rebuild(std::size_t slotSize, std::optional<std::string_view> record);
  /// The slot's bytes for the record, in buffer_.
  std::string& slotBytes(std::uint64_t sequence, std::string_view record);

  const std::filesystem::path file_;
  int fd_ = -1;
  std::optional<std::string> recordAtOpen_;
  bool unreadableAtOpen_ = false;
  /// Bytes per slot; 0 while the file does not have the two-slot layout.
  std::size_t slotSize_ = 0;
  /// The slot holding the newest record and its sequence number; -1 when there is none.
  int newest_ = -1;
  std::uint64_t sequence_ = 0;
  std::string buffer_;
};

/// CRC-32C (Castagnoli) of the bytes, continuing from `crc` (0 to start).
std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace tarvolin::platform
