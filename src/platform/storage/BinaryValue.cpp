/*
 * Writes and reads settings values in the binary form the header describes. The recursive append
 * and read handle one value per call, passing depth plus one for each list item or dictionary
 * entry, and give up past kBinaryNestingLimit. appendBinary and readBinary wrap them so that a
 * failure leaves the caller's output or input as it was. Every number goes through
 * appendLittleEndian and takeLittleEndian, and every length is 4 bytes.
 */
#include "platform/storage/BinaryValue.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace tarvolin::platform {

namespace {

// At most 4 bytes are read, so the value always fits the 32-bit cast.
std::optional<std::uint32_t> takeLength(std::string_view& in) {
  const auto length = takeLittleEndian(in, 4);
  if (!length) return std::nullopt;
  return static_cast<std::uint32_t>(*length);
}

// The root is depth 0, so a value 601 levels down fails. Bytes already written stay in `out`;
// appendBinary cuts them off.
bool append(const Value& value, std::string& out, std::size_t depth) {
  if (depth > kBinaryNestingLimit) return false;
  out.push_back(static_cast<char>(value.kind()));
  switch (value.kind()) {
    case Value::Kind::Text:
      appendBinaryText(*value.text(), out);
      return true;
    case Value::Kind::Integer:
      // The cast keeps the two's-complement bits: -1 is written as eight 0xFF bytes and read back
      // as -1 by the opposite cast.
      appendLittleEndian(out, static_cast<std::uint64_t>(*value.integer()), 8);
      return true;
    case Value::Kind::Double:
      appendLittleEndian(out, std::bit_cast<std::uint64_t>(*value.real()), 8);
      return true;
    case Value::Kind::Flag:
      out.push_back(*value.flag() ? 1 : 0);
      return true;
    case Value::Kind::Date: {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(value.date()->time_since_epoch())
              .count();
      appendLittleEndian(out, static_cast<std::uint64_t>(ns), 8);
      return true;
    }
    case Value::Kind::Bytes: {
      const Bytes& bytes = *value.bytes();
      appendLittleEndian(out, bytes.size(), 4);
      out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    }
    case Value::Kind::List:
      appendLittleEndian(out, value.list()->size(), 4);
      for (const auto& item : *value.list()) {
        if (!append(item, out, depth + 1)) return false;
      }
      return true;
    case Value::Kind::Dictionary:
      appendLittleEndian(out, value.dictionary()->size(), 4);
      for (const auto& [key, item] : *value.dictionary()) {
        appendBinaryText(key, out);
        if (!append(item, out, depth + 1)) return false;
      }
      return true;
  }
  // Reached only for a kind outside the enumerators; the kind byte already pushed is removed by
  // appendBinary.
  return false;
}

std::optional<Value> read(std::string_view& in, std::size_t depth) {
  // Empty input has no kind byte, so nothing can be read.
  if (depth > kBinaryNestingLimit || in.empty()) return std::nullopt;
  const auto kind = static_cast<unsigned char>(in.front());
  in.remove_prefix(1);
  switch (static_cast<Value::Kind>(kind)) {
    case Value::Kind::Text: {
      const auto text = readBinaryText(in);
      if (!text) return std::nullopt;
      return Value(std::string(*text));
    }
    case Value::Kind::Integer: {
      const auto number = takeLittleEndian(in, 8);
      if (!number) return std::nullopt;
      return Value(static_cast<std::int64_t>(*number));
    }
    case Value::Kind::Double: {
      const auto bits = takeLittleEndian(in, 8);
      if (!bits) return std::nullopt;
      return Value(std::bit_cast<double>(*bits));
    }
    case Value::Kind::Flag: {
      const auto flag = takeLittleEndian(in, 1);
      // Only 0 and 1 are accepted, so each flag has exactly one encoding.
      if (!flag || *flag > 1) return std::nullopt;
      return Value(*flag == 1);
    }
    case Value::Kind::Date: {
      const auto ns = takeLittleEndian(in, 8);
      if (!ns) return std::nullopt;
      return Value(Date(std::chrono::duration_cast<Date::duration>(
          std::chrono::nanoseconds(static_cast<std::int64_t>(*ns)))));
    }
    case Value::Kind::Bytes: {
      const auto length = takeLength(in);
      // The claimed length is checked against what is left before anything is copied.
      if (!length || in.size() < *length) return std::nullopt;
      const auto* data = reinterpret_cast<const std::uint8_t*>(in.data());
      Bytes bytes(data, data + *length);
      in.remove_prefix(*length);
      return Value(std::move(bytes));
    }
    case Value::Kind::List: {
      const auto count = takeLength(in);
      // Every value takes at least two bytes: a count beyond that is damage.
      if (!count || *count > in.size() / 2) return std::nullopt;
      Value::List items;
      items.reserve(*count);
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto item = read(in, depth + 1);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    case Value::Kind::Dictionary: {
      const auto count = takeLength(in);
      // A dictionary entry takes at least 6 bytes: a 4-byte key length plus a value of at least 2.
      // With 12 bytes left, a count above 2 is refused.
      if (!count || *count > in.size() / 6) return std::nullopt;
      Value::Dictionary entries;
      for (std::uint32_t i = 0; i < *count; ++i) {
        const auto key = readBinaryText(in);
        if (!key) return std::nullopt;
        auto item = read(in, depth + 1);
        if (!item) return std::nullopt;
        // When a key repeats, its later value replaces the earlier one.
        entries.insert_or_assign(std::string(*key), std::move(*item));
      }
      return Value(std::move(entries));
    }
  }
  // A kind byte that no case names is refused, as well as any byte that follows it.
  return std::nullopt;
}

}  // namespace

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  char buffer[8];
  // `bytes` must be 0 to 8 to fit the buffer. For example, 0x0102 with 2 bytes becomes 0x02, 0x01.
  for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(buffer, static_cast<std::size_t>(bytes));
}

std::optional<std::uint64_t> takeLittleEndian(std::string_view& in, int bytes) {
  if (in.size() < static_cast<std::size_t>(bytes)) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // The unsigned char cast keeps bytes of 0x80 and above from sign-extending into the higher
    // bits.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  in.remove_prefix(static_cast<std::size_t>(bytes));
  return value;
}

bool appendBinary(const Value& value, std::string& out) {
  const auto size = out.size();
  if (append(value, out, 0)) return true;
  // Drops the partial output of a failed append.
  out.resize(size);
  return false;
}

std::optional<Value> readBinary(std::string_view& in) {
  // Reads from a copy, so `in` moves only on success.
  auto rest = in;
  auto value = read(rest, 0);
  if (value) in = rest;
  return value;
}

void appendBinaryText(std::string_view text, std::string& out) {
  appendLittleEndian(out, text.size(), 4);
  out.append(text);
}

std::optional<std::string_view> readBinaryText(std::string_view& in) {
  auto rest = in;
  // The returned view points into the caller's buffer and is valid only while that buffer lives.
  const auto length = takeLength(rest);
  if (!length || rest.size() < *length) return std::nullopt;
  in = rest.substr(*length);
  return rest.substr(0, *length);
}

}  // namespace tarvolin::platform
