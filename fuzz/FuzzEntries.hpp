// The entry functions of the fuzz targets: one per reader of outside input, each taking the raw
// bytes a peer, a file or a store could hand the library. The libFuzzer programs call them, and
// so does the regression test that replays every saved input, so both run exactly the same code.
//
// An entry never throws. A crash, a sanitizer report or an abort from `violated` (a broken
// promise of the reader, such as a value that does not read back as it was written) is a fault
// found. Entries share one process-wide set of stand-ins (virtual loop, settings in memory, a
// scripted HTTP session, a messaging client that never connects), made at the first call; each
// input starts from the same settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvolin::fuzz {

using EntryFunction = void (*)(const std::uint8_t* data, std::size_t size);

struct Entry {
  std::string_view name;  // also the folder of its seeds and saved inputs
  EntryFunction run;
};

/// Every entry, in a fixed order.
const std::vector<Entry>& entries();
/// The entry of that name; null when there is none.
const Entry* find(std::string_view name);

/// Reports a broken promise and aborts, so that the fuzzer keeps the input.
[[noreturn]] void violated(std::string_view what);

}  // namespace tarvolin::fuzz
