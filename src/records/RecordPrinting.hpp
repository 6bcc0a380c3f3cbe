// The one way a record shows the dictionary it was built from on the console. The dictionary may
// be the host's own, nested or sized however the host likes, so the line is cut short: what
// lies deeper than kPrintedDepth levels shows as "{...}" or "[...]", and a line longer than
// kPrintedLength bytes ends in "..." there. Nothing is followed further than that, so neither a
// deep dictionary (the stack) nor a huge one (memory, time) can harm the host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvolin::records {

/// Levels of arrays and objects shown.
inline constexpr std::size_t kPrintedDepth = 16;
/// Bytes of JSON text shown, before the "..." that marks a cut.
inline constexpr std::size_t kPrintedLength = 4096;

/// Compact JSON of the value, cut short as above; always valid UTF-8 (bad bytes in a text are
/// replaced). Never throws for a value nlohmann::json can hold.
std::string boundedJsonText(const nlohmann::json& value, std::size_t depth = kPrintedDepth,
                            std::size_t length = kPrintedLength);

/// Prints the record's name, one blank and the dictionary's bounded text as one console line.
void printRecord(std::string_view name, const nlohmann::json& dictionary);

}  // namespace tarvolin::records
