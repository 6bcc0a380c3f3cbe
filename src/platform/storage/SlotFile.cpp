#include "platform/storage/SlotFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/storage/BinaryValue.hpp"
#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {

constexpr char kMagic[4] = {'T', 'S', 'L', 'T'};
// Larger files are not read: no slot file of this library grows anywhere near it.
constexpr std::size_t kLargestFile = 64u << 20;

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    table[i] = crc;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32cHardware(std::string_view bytes,
                                                               std::uint32_t crc) {
  std::uint64_t state = ~crc;
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    state = __builtin_ia32_crc32di(state, word);
  }
  auto state32 = static_cast<std::uint32_t>(state);
  for (; left > 0; ++at, --left) {
    state32 = __builtin_ia32_crc32qi(state32, static_cast<unsigned char>(*at));
  }
  return ~state32;
}
#endif

std::uint64_t getLittleEndian(std::string_view in, std::size_t at, int bytes) {
  auto field = in.substr(at, static_cast<std::size_t>(bytes));
  return takeLittleEndian(field, bytes).value_or(0);
}

std::size_t slotSizeFor(std::size_t recordSize) {
  const std::size_t needed = SlotFile::kHeaderSize + recordSize;
  std::size_t size = SlotFile::kSlotUnit;
  while (size < needed) size *= 2;
  return size;
}

/// The checksum of a record's header fields and bytes.
std::uint32_t recordChecksum(std::uint64_t sequence, std::string_view record) {
  std::string fields;
  appendLittleEndian(fields, sequence, 8);
  appendLittleEndian(fields, record.size(), 4);
  return crc32c(record, crc32c(fields));
}

struct Found {
  std::uint64_t sequence;
  std::string_view record;
};

/// The intact record of the slot that starts at `at` and holds `size` bytes; absent otherwise.
std::optional<Found> readSlot(std::string_view file, std::size_t at, std::size_t size) {
  if (at + size > file.size() || size < SlotFile::kHeaderSize) return std::nullopt;
  const auto slot = file.substr(at, size);
  if (slot.substr(0, 4) != std::string_view(kMagic, 4)) return std::nullopt;
  const auto length = static_cast<std::size_t>(getLittleEndian(slot, 4, 4));
  if (length > size - SlotFile::kHeaderSize) return std::nullopt;
  const std::uint64_t sequence = getLittleEndian(slot, 8, 8);
  const auto checksum = static_cast<std::uint32_t>(getLittleEndian(slot, 16, 4));
  const auto record = slot.substr(SlotFile::kHeaderSize, length);
  if (recordChecksum(sequence, record) != checksum) return std::nullopt;
  return Found{sequence, record};
}

bool writeAllAt(int fd, std::string_view data, off_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
}

/// The whole file; absent when it cannot be read, `exists` false when nothing is there. A
/// FIFO, a folder, a device, a link at the name or a file over the bound exists and is not read.
std::optional<std::string> readWhole(const std::filesystem::path& path, bool& exists) {
  FileRefusal refusal = FileRefusal::None;
  auto content = readRegularFile(path, kLargestFile, &refusal, LinkAtName::Refuse);
  exists = refusal != FileRefusal::Missing && refusal != FileRefusal::CannotRead;
  return content;
}

}  // namespace

std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  // The processor's own instruction where it has one: a record is checked with every position.
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return crc32cHardware(bytes, crc);
#endif
  crc = ~crc;
  for (const char c : bytes) {
    crc = kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

SlotFile::SlotFile(std::filesystem::path file) : file_(std::move(file)) {
  bool exists = false;
  const auto content = readWhole(file_, exists);
  if (!exists) return;
  if (!content) {
    unreadableAtOpen_ = true;
    return;
  }
  const std::string_view bytes = *content;
  std::optional<Found> found;
  if (!bytes.empty() && bytes.size() % (2 * kSlotUnit) == 0) {
    slotSize_ = bytes.size() / 2;
    for (int slot = 0; slot < 2; ++slot) {
      const auto candidate = readSlot(bytes, slot * slotSize_, slotSize_);
      if (candidate && (!found || candidate->sequence > found->sequence)) {
        found = candidate;
        newest_ = slot;
      }
    }
  } else {
    // Not the two-slot layout (cut short, say): the first slot may still be whole.
    found = readSlot(bytes, 0, bytes.size());
  }
  if (found) {
    recordAtOpen_ = std::string(found->record);
    sequence_ = found->sequence;
  } else {
    unreadableAtOpen_ = bytes.find_first_not_of('\0') != std::string_view::npos;
  }
}

SlotFile::~SlotFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SlotFile::openForWriting() {
  if (fd_ >= 0) return true;
  if (!makeFolders(file_.parent_path())) return false;
  FileRefusal refusal = FileRefusal::None;
  fd_ = openRegularFile(file_, O_RDWR | O_CREAT, LinkAtName::Refuse, refusal);
  if (fd_ < 0) return false;
  ::fchmod(fd_, 0600);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return false;
  // A file made just now (or left empty) takes the layout in place; nothing in it can be lost.
  if (info.st_size == 0) {
    slotSize_ = 0;
    newest_ = -1;
  } else if (static_cast<std::size_t>(info.st_size) != 2 * slotSize_) {
    slotSize_ = 0;  // another layout: rebuilt by the next write
  }
  return true;
}

std::string& SlotFile::slotBytes(std::uint64_t sequence, std::string_view record) {
  // Reused: a write per position allocates nothing once the buffer has grown.
  buffer_.assign(kMagic, 4);
  appendLittleEndian(buffer_, record.size(), 4);
  appendLittleEndian(buffer_, sequence, 8);
  appendLittleEndian(buffer_, recordChecksum(sequence, record), 4);
  buffer_.append(record);
  return buffer_;
}

bool SlotFile::rebuild(std::size_t slotSize, std::optional<std::string_view> record) {
  std::string image;
  if (record) image = slotBytes(sequence_ + 1, *record);
  image.resize(2 * slotSize, '\0');
  if (!writeFileAtomically(file_, image, 0600)) return false;
  // The descriptor still points at the file that was replaced.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  slotSize_ = slotSize;
  if (!openForWriting()) return false;
  if (record) {
    ++sequence_;
    newest_ = 0;
  } else {
    newest_ = -1;
  }
  return true;
}

bool SlotFile::write(std::string_view record) {
  if (!openForWriting()) return false;
  const std::size_t needed = slotSizeFor(record.size());
  if (slotSize_ == 0) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return false;
    if (info.st_size != 0) return rebuild(needed, record);
    if (::ftruncate(fd_, static_cast<off_t>(2 * needed)) != 0) return false;
    slotSize_ = needed;
  } else if (needed > slotSize_) {
    return rebuild(needed, record);
  }
  const int target = newest_ == 0 ? 1 : 0;
  const auto& bytes = slotBytes(sequence_ + 1, record);
  if (!writeAllAt(fd_, bytes, static_cast<off_t>(target * slotSize_))) return false;
  newest_ = target;
  ++sequence_;
  return true;
}

bool SlotFile::replace(std::optional<std::string_view> record) {
  if (!openForWriting()) return false;
  if (slotSize_ == 0 || (record && slotSizeFor(record->size()) > slotSize_)) {
    return rebuild(slotSizeFor(record ? record->size() : 0), record);
  }
  const std::string zeros(slotSize_, '\0');
  int kept = -1;
  if (record) {
    // The new record first, whole slot and synced, so a failure part way leaves one intact.
    const int target = newest_ == 0 ? 1 : 0;
    auto& bytes = slotBytes(sequence_ + 1, *record);
    bytes.resize(slotSize_, '\0');
    if (!writeAllAt(fd_, bytes, static_cast<off_t>(target * slotSize_)) || ::fdatasync(fd_) != 0) {
      return false;
    }
    newest_ = kept = target;
    ++sequence_;
  }
  for (int slot = 0; slot < 2; ++slot) {
    if (slot != kept && !writeAllAt(fd_, zeros, static_cast<off_t>(slot * slotSize_))) {
      return false;
    }
  }
  if (!record) newest_ = -1;
  return ::fdatasync(fd_) == 0;
}

}  // namespace tarvolin::platform
