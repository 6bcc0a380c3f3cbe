/*
 * Checks the 24-digit lowercase hex ids that AppUtilis makes. The first eight digits are the time
 * in whole seconds, digits 14 to 17 are the top 16 bits of the process id, and the rest are
 * random. The fixture's loop drives the clock that the no-argument forms read, so advancing it
 * moves the time digits. Other tests check that ids made at once on many threads stay distinct,
 * and that the stored TrackingOption integer maps to its word.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "foundation/SharedUtil.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/PipelineFixture.hpp"

namespace tarvolin {
namespace {

using std::chrono::seconds;

bool isLowerHex(const std::string& id) {
  // Also true for an empty string, which is why every caller checks the length first.
  return id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string hex8(std::uint32_t value) {
  char buffer[9];
  // Zero-padded to the fixed eight-digit width of the time field, e.g. 3 gives "00000003".
  std::snprintf(buffer, sizeof buffer, "%08x", value);
  return buffer;
}

class LocationIdsTest : public testing::PipelineFixture {};

TEST_F(LocationIdsTest, LayoutOfTimeAndProcessBytes) {
  // 1,600,000,000 seconds is 0x5F5E1000, the time digits that every case below expects.
  const platform::Date moment{seconds(1'600'000'000)};
  const struct {
    std::uint32_t pid;
    const char* processDigits;
  } cases[] = {
      {812, "0000"},         {65535, "0000"},     {65536, "0001"},
      {70000, "0001"},       {4'194'304, "0040"},  // the largest pid Linux hands out
      {0xFFFFFFFFu, "ffff"},
  };
  // The process digits are the pid shifted right by 16, written as four hex digits. 70000 >> 16 is
  // 1, giving "0001", and 4,194,304 >> 16 is 0x40, giving "0040". Any pid below 65536 gives
  // "0000".
  for (const auto& c : cases) {
    const auto id = AppUtilis::MongoObjectId(moment, c.pid);
    ASSERT_EQ(id.size(), 24u) << id;
    EXPECT_TRUE(isLowerHex(id)) << id;
    EXPECT_EQ(id.substr(0, 8), "5f5e1000") << c.pid;
    EXPECT_EQ(id.substr(14, 4), c.processDigits) << c.pid;
  }

  // Same second, same process: only the random digits (8-13 and 18-23) tell ids apart.
  std::set<std::string> randomParts;
  for (int i = 0; i < 100; ++i) {
    const auto id = AppUtilis::MongoObjectId(moment, 812);
    EXPECT_EQ(id.substr(0, 8) + id.substr(14, 4), "5f5e10000000");
    randomParts.insert(id.substr(8, 6) + id.substr(18, 6));
  }
  // A repeat among the 100 random parts would mean the random digits are not drawn fresh on each
  // call.
  EXPECT_EQ(randomParts.size(), 100u);
}

TEST_F(LocationIdsTest, TimesOutsideTheFieldWrapAndKeepTheLength) {
  // The time is taken modulo 2^32, so -1 second becomes 0xFFFFFFFF and 2^32 + 5 becomes 5.
  // Fractions of a second are dropped, so 1,600,000,000,999 ms still gives 5f5e1000.
  const std::pair<platform::Date, const char*> cases[] = {
      {platform::Date{seconds(0)}, "00000000"},
      {platform::Date{seconds(-1)}, "ffffffff"},
      {platform::Date{seconds(4'294'967'295LL)}, "ffffffff"},
      {platform::Date{seconds(4'294'967'296LL + 5)}, "00000005"},
      {platform::Date{std::chrono::milliseconds(1'600'000'000'999LL)}, "5f5e1000"},  // floored
  };
  for (const auto& [moment, timeDigits] : cases) {
    const auto id = AppUtilis::MongoObjectId(moment, 70000);
    ASSERT_EQ(id.size(), 24u) << id;
    EXPECT_EQ(id.substr(0, 8), timeDigits);
    EXPECT_EQ(id.substr(14, 4), "0001");
  }
}

TEST_F(LocationIdsTest, MadeFromTheEnvironmentClockAndThisProcess) {
  // Truncated to 32 bits in the same way as the id's time field, so hex8 of it matches the first
  // eight digits.
  const auto time = static_cast<std::uint32_t>(
      std::chrono::duration_cast<seconds>(loop->now().time_since_epoch()).count());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  char processDigits[5];
  std::snprintf(processDigits, sizeof processDigits, "%04x", pid >> 16);
  for (const auto& id : {AppUtilis::MongoObjectId(), AppUtilis::getLocationId()}) {
    ASSERT_EQ(id.size(), 24u) << id;
    EXPECT_TRUE(isLowerHex(id)) << id;
    EXPECT_EQ(id.substr(0, 8), hex8(time));
    EXPECT_EQ(id.substr(14, 4), processDigits);
  }
  // Moving the fixture clock by three seconds must move a fresh id's time field by exactly three.
  loop->advanceBy(seconds(3));
  EXPECT_EQ(AppUtilis::getLocationId().substr(0, 8), hex8(time + 3));
}

TEST_F(LocationIdsTest, UniqueAcrossThreadsMakingIdsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own element of made, so no lock is needed, and the results are
    // read only after every join.
    threads.emplace_back([&made, t] {
      made[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(AppUtilis::getLocationId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  // 8 threads × 2000 ids gives 16,000, and all of them must differ.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(LocationIdsTest, TrackingOptionWords) {
  EXPECT_EQ(AppUtilis::getTrackingOptionValue(), "passive");  // nothing stored
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "passive"}, {1, "balanced"}, {2, "active"},   {3, "custom"},
      {4, "passive"}, {-1, "passive"}, {99, "passive"},
  };
  // Only 1, 2 and 3 have their own words. 0, 4, negative values and larger values all give
  // "passive".
  for (const auto& [stored, word] : cases) {
    SharedUtil::setDefaultInteger(stored, "TrackingOption");
    EXPECT_EQ(AppUtilis::getTrackingOptionValue(), word) << stored;
  }
}

}  // namespace
}  // namespace tarvolin
