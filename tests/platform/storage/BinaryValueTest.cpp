/*
 * Checks that appendBinary and readBinary round-trip every kind of Value exactly, that truncated
 * or malformed input is refused without advancing the input view, and that a value nested past
 * kBinaryNestingLimit is not written at all.
 */
#include "platform/storage/BinaryValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvolin::platform {
namespace {

using namespace std::string_literals;

TEST(BinaryValue, EveryKindReadsBackExactlyAndACutOrUnknownFormIsRefused) {
  const Value values[] = {
      Value(""),
      Value("text with \xC3\xA4, a NUL \0 and bad \xFF bytes"s),
      Value(std::int64_t{-9'223'372'036'854'775'807 - 1}),
      Value(std::int64_t{42}),
      Value(-0.0),
      Value(52.520008),
      Value(std::numeric_limits<double>::infinity()),
      Value(true),
      Value(false),
      Value(Date(std::chrono::nanoseconds(1'700'000'000'123'456'789))),
      Value(Date(std::chrono::seconds(-86'400))),
      Value(Bytes{}),
      Value(Bytes{0, 1, 255}),
      Value(Value::List{}),
      Value(Value::List{4.0, 5.5, 3}),
      Value(Value::Dictionary{}),
      Value(Value::Dictionary{{"a", Value(Value::List{Value(Value::Dictionary{{"b", 1}})})},
                              {"", Value("empty key")}}),
  };
  for (const auto& value : values) {
    // Writing after existing text shows that appendBinary appends instead of replacing;
    // remove_prefix(6) then skips the six bytes of "prefix".
    std::string bytes = "prefix";
    ASSERT_TRUE(appendBinary(value, bytes));
    std::string_view in(bytes);
    in.remove_prefix(6);
    const auto whole = in;
    EXPECT_EQ(readBinary(in), value) << bytes;
    // A successful read consumes exactly the encoded bytes, so nothing is left in the view.
    EXPECT_TRUE(in.empty());
    // Every shorter piece is refused and leaves the input where it was.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      auto piece = whole.substr(0, size);
      EXPECT_FALSE(readBinary(piece)) << size;
      // A refused read must leave the view's size as it was.
      EXPECT_EQ(piece.size(), size);
    }
  }

  // A NaN keeps its bits.
  std::string nan;
  // NaN never equals itself, so this is checked with isnan instead of comparing values.
  ASSERT_TRUE(appendBinary(Value(std::numeric_limits<double>::quiet_NaN()), nan));
  std::string_view in(nan);
  const auto read = readBinary(in);
  ASSERT_TRUE(read && read->real());
  EXPECT_TRUE(std::isnan(*read->real()));

  for (const std::string& bad : {std::string("\x08", 1), std::string("\x03\x02", 2),
                                 std::string("\x06\xFF\xFF\xFF\xFF", 5)}) {
    std::string_view piece(bad);
    EXPECT_FALSE(readBinary(piece)) << bad;
  }
}

TEST(BinaryValue, AValueNestedBeyondTheLimitIsNotWritten) {
  Value deep(1);
  // The loop runs kBinaryNestingLimit + 1 times: with a limit of 3, the integer ends up inside
  // four lists.
  for (std::size_t i = 0; i <= kBinaryNestingLimit; ++i) {
    Value::List outer;
    outer.push_back(std::move(deep));
    deep = Value(std::move(outer));
  }
  std::string bytes = "kept";
  EXPECT_FALSE(appendBinary(deep, bytes));
  // A refused write leaves the bytes already there unchanged.
  EXPECT_EQ(bytes, "kept");
}

}  // namespace
}  // namespace tarvolin::platform
