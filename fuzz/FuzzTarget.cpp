// The libFuzzer program of one entry; the build names the entry (TARVOLIN_FUZZ_TARGET).
#include <cstddef>
#include <cstdint>

#include "FuzzEntries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto* entry = tarvolin::fuzz::find(TARVOLIN_FUZZ_TARGET);
  if (entry == nullptr) tarvolin::fuzz::violated("no entry named " TARVOLIN_FUZZ_TARGET);
  entry->run(data, size);
  return 0;
}
