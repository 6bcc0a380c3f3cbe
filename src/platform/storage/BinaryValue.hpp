// A compact binary form of settings values, for records rewritten so often that their JSON text
// would cost more than the write (the slot file of a suite's frequent keys).
//
// Each value is one byte of its kind (Value::Kind's number) and then: a text or bytes, their
// length (4 bytes) and content; an integer or date (nanoseconds since the epoch), 8 bytes; a
// double, the 8 bytes of its bit pattern (so a NaN or an infinity reads back as it was); a flag,
// one byte; a list, its length and its values; a dictionary, its length and each key (length and
// text) with its value. Numbers are little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/storage/Value.hpp"

namespace tarvolin::platform {

/// Values nest at most this deep in the binary form; a deeper one is not written or read.
inline constexpr std::size_t kBinaryNestingLimit = 600;

/// Appends the value's binary form; false (with `out` as it was) when it nests too deeply.
bool appendBinary(const Value& value, std::string& out);
/// Reads one value from the front of `in` and moves `in` past it; absent when the bytes are not
/// a value of this form (cut short, an unknown kind, nested too deeply).
std::optional<Value> readBinary(std::string_view& in);

/// The number's low `bytes` bytes, least significant first.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes);
/// Reads what appendLittleEndian wrote and moves `in` past it; absent when cut short.
std::optional<std::uint64_t> takeLittleEndian(std::string_view& in, int bytes);

/// The length and bytes of a text, as the binary form writes a dictionary's key.
void appendBinaryText(std::string_view text, std::string& out);
/// Reads what appendBinaryText wrote; absent when cut short.
std::optional<std::string_view> readBinaryText(std::string_view& in);

}  // namespace tarvolin::platform
