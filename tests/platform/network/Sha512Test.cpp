/*
 * Checks that sha512Hex hashes a string's bytes, UTF-8 bytes included, and returns the digest as
 * 128 lower-case hex digits.
 */
#include <gtest/gtest.h>

#include "platform/network/Sha512.hpp"

namespace tarvolin::platform {
namespace {

TEST(Sha512, DigestsTheTextsBytesAsLowerCaseHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"\xc3\xa9",  // "é" in UTF-8
       "9e2ad28633f24451bd4f3c1cb20586a21a44c3aeedbdc01b9cc8fa72917ea7bd"
       "689c82b8bf1fef89b911cf8cc46fa2c1ccc10087b2094fd4d3350ecd88526a2c"},
      {"U1700000000.5salt",
       "53d84e00836e0e8ff8fce1744c9eb136a06f31f001254e9c0753812f10e0c194"
       "3418444d9b14f24afa896ba41600a84ccdcf5e24f3bf9453cbe1c174b3e98ecc"},
  };
  // Streaming the input after the check makes a failure name the text whose digest differed.
  for (const auto& [text, hex] : cases) EXPECT_EQ(sha512Hex(text), hex) << text;
  // A 100,000-byte input spans many 128-byte SHA-512 blocks; the result must still be 64 bytes,
  // which is 128 hex digits.
  EXPECT_EQ(sha512Hex(std::string(100'000, 'a')).size(), 128u);
}

}  // namespace
}  // namespace tarvolin::platform
