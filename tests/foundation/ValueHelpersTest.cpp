/*
 * Tests of the value helpers, each run against tables of inputs and expected results: rounding and
 * integer conversion, decimal and hex text, ISO 8601 timestamps written and strictly read across
 * time zones and at the limits of Date, UTC offset text, and JSON conversion of plain values in
 * both directions. Each failed expectation streams its input so the failing row is named. The last
 * test swaps in a queue that holds background tasks and a virtual main loop. The test then
 * releases the work and moves time by hand to check that a completion runs only after its work and
 * its delay.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <thread>

#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "support/ScopedTimeZone.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin {
namespace {

using platform::Date;
using platform::Value;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ValueHelpers, RoundingAndIntegerConversion) {
  // Halves round away from zero at the fourth decimal in both signs: 0.00005 becomes 0.0001 and
  // -0.00005 becomes -0.0001.
  const std::pair<double, double> rounded[] = {
      {3.14159265, 3.1416}, {-1.23456789, -1.2346}, {12, 12},
      {0.00005, 0.0001},    {-0.00005, -0.0001},
  };
  for (const auto& [x, r] : rounded) EXPECT_DOUBLE_EQ(roundToInt(x), r) << x;

  // Conversion truncates toward zero. Anything that does not fit std::int64_t, including NaN and
  // both infinities, gives 0 and is not clamped. -2^63 fits exactly, so it maps to the minimum.
  const std::pair<double, std::int64_t> ints[] = {
      {2.9, 2},
      {-2.9, -2},
      {1e19, 0},
      {-1e19, 0},
      {9223372036854775808.0, 0},  // 2^63 is outside
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
  };
  for (const auto& [x, i] : ints) EXPECT_EQ(toInt(x), i) << x;
}

TEST(ValueHelpers, DecimalTextAsLogLinesWriteIt) {
  // Whole numbers keep a ".0". Below 1e-4 or from 1e16 on, the text switches to exponent form with
  // at least two exponent digits, so 0.00001 is "1e-05".
  const std::pair<double, const char*> cases[] = {
      {65, "65.0"},         {10.9, "10.9"},     {-1, "-1.0"},       {0, "0.0"},
      {100000, "100000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1e16, "1e+16"},
      {12.8, "12.8"},       {kInf, "inf"},      {-kInf, "-inf"},    {kNaN, "nan"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(decimalText(x), text) << x;
}

TEST(ValueHelpers, TextHelpers) {
  EXPECT_EQ(whiteSpacesRemoved("iPhone 12 Pro"), "iPhone12Pro");
  // Only spaces are removed. Tabs and newlines stay.
  EXPECT_EQ(whiteSpacesRemoved("a\tb\nc  d"), "a\tb\ncd");
  EXPECT_TRUE(isNilOrEmpty(std::nullopt));
  EXPECT_TRUE(isNilOrEmpty(std::string()));
  // A single space counts as content, not as empty.
  EXPECT_FALSE(isNilOrEmpty(std::string(" ")));
  const std::uint8_t bytes[] = {0, 10, 255};
  EXPECT_EQ(hexString(bytes), "000aff");
  EXPECT_EQ(hexDataString(bytes), "000aff");
  EXPECT_EQ(hexString({}), "");
}

// The same moment is written the same way whatever the local zone, and read back exactly.
TEST(ValueHelpers, TimeStampsAreUtcInEveryZone) {
  const Date moment =
      Date(std::chrono::milliseconds(1'614'834'367'089));  // 2021-03-04 05:06:07.089
  // These are POSIX TZ strings, whose sign is the reverse of the UTC offset. They cover half- and
  // quarter-hour offsets on both sides, and "XXX" is a zone name with no known rules.
  for (const char* zone : {"UTC0", "IST-5:30", "NST+3:30", "XXX+0:30", "NPT-5:45", "HST+10"}) {
    testing::ScopedTimeZone tz(zone);
    EXPECT_EQ(iso8601(moment), "2021-03-04T05:06:07.089Z") << zone;
    EXPECT_EQ(getDate(iso8601(moment)), moment) << zone;
  }
  // Milliseconds are floored, also before 1970.
  EXPECT_EQ(iso8601(moment + std::chrono::microseconds(999)), "2021-03-04T05:06:07.089Z");
  // One millisecond before the epoch floors to .999 of the previous second. Truncating toward zero
  // would give the wrong second.
  EXPECT_EQ(iso8601(Date(std::chrono::milliseconds(-1))), "1969-12-31T23:59:59.999Z");
}

TEST(ValueHelpers, DatesParseOnlyInTheWrittenForm) {
  const Date moment = Date(std::chrono::milliseconds(1'614'834'367'089));
  // Accepted text needs a T, exactly three fraction digits, ASCII digits, and either Z or a
  // colon-separated offset. The offset can carry seconds: 05:06:37 at +00:00:30 is 05:06:07 UTC.
  const std::pair<const char*, std::optional<Date>> cases[] = {
      {"2021-03-04T05:06:07.089Z", moment},
      {"2021-03-04T10:36:07.089+05:30", moment},
      {"2021-03-04T01:36:07.089-03:30", moment},
      {"2021-03-04T05:06:37.089+00:00:30", moment},
      {"2021-03-04 05:06:07.089Z", std::nullopt},  // no T
      {"2021-03-04T05:06:07Z", std::nullopt},      // no milliseconds
      {"2021-03-04T05:06:07.089", std::nullopt},   // no zone
      {"2021-03-04T05:06:07.0891Z", std::nullopt},
      {"2021-02-30T05:06:07.089Z", std::nullopt},  // no such day
      {"2021-03-04T24:06:07.089Z", std::nullopt},
      {"2021-03-04T05:06:07.089+0530", std::nullopt},
      {"٢٠٢١-03-04T05:06:07.089Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(getDate(text), date) << text;
  // A leap day in a leap year is accepted.
  EXPECT_EQ(getDate("2024-02-29T00:00:00.000Z"),
            Date(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)));
}

// A time a date cannot hold is refused, never read as some other moment.
TEST(ValueHelpers, DatesKeepTheirMomentOrAreRefused) {
  using namespace std::chrono;
  // The bounds are Date::max() floored and Date::min() ceiled to whole milliseconds. One
  // millisecond beyond either is refused. An offset that brings the moment back inside, like 00:47
  // at +01:00, is accepted.
  const std::pair<const char*, std::optional<Date>> cases[] = {
      {"2300-01-01T00:00:00.000Z", std::nullopt},
      {"1600-01-01T00:00:00.000Z", std::nullopt},
      {"9999-12-31T23:59:59.999-23:59", std::nullopt},
      {"0000-01-01T00:00:00.000Z", std::nullopt},
      {"2262-04-11T23:47:16.855Z", std::nullopt},  // just past the last moment
      {"2262-04-11T23:47:16.854Z", Date(floor<milliseconds>(Date::max().time_since_epoch()))},
      {"2262-04-12T00:47:16.854+01:00", Date(floor<milliseconds>(Date::max().time_since_epoch()))},
      {"1677-09-21T00:12:43.145Z", std::nullopt},  // just before the first one
      {"1677-09-21T00:12:43.146Z", Date(ceil<milliseconds>(Date::min().time_since_epoch()))},
  };
  for (const auto& [text, date] : cases) EXPECT_EQ(getDate(text), date) << text;
}

// Four threads each make 500 round trips on their own days. Any helper state shared without
// guarding would show up as a count of mismatches.
TEST(ValueHelpers, TimeStampsFromManyThreadsAtOnce) {
  const Date moment = Date(std::chrono::milliseconds(1'614'834'367'089));
  std::vector<std::thread> threads;
  // The counter is atomic because all threads increment it at once.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const Date d = moment + std::chrono::hours(24 * t) + std::chrono::milliseconds(i);
        if (getDate(iso8601(d)) != d) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ValueHelpers, OffsetKeepsItsSign) {
  // Seconds become ±hhmm, truncated toward zero: 3599 gives +0059. -59 gives +0000 because a zero
  // offset takes the plus sign. Hours are not capped, so 360000 gives +10000.
  const std::pair<std::int64_t, const char*> cases[] = {
      {19800, "+0530"}, {-12600, "-0330"}, {0, "+0000"},    {20700, "+0545"},
      {-1800, "-0030"}, {-2700, "-0045"},  {1800, "+0030"}, {-36000, "-1000"},
      {50400, "+1400"}, {3599, "+0059"},   {-59, "+0000"},  {360000, "+10000"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(offsetFromUTC(seconds), text) << seconds;
}

TEST(ValueHelpers, JsonTextOfPlainValuesOnly) {
  EXPECT_EQ(jsonString({}), "{}");
  const auto text = jsonString({{"a", 1}, {"b", Value::List{"x", 2.5, true}}, {"c", 3.0}});
  ASSERT_TRUE(text);
  // A newline proves the output is indented rather than compact.
  EXPECT_NE(text->find('\n'), std::string::npos);  // pretty-printed
  const auto parsed = nlohmann::json::parse(*text);
  EXPECT_EQ(parsed["a"], 1);
  // 3.0 must stay a float in the text and not collapse to the integer 3.
  EXPECT_TRUE(parsed["c"].is_number_float());
  EXPECT_EQ(parsed["b"][0], "x");

  const Date date{};
  // A date, bytes, NaN or infinity, even nested in a list or dictionary, makes the whole result
  // empty. The good member does not survive alone.
  for (const Value& bad :
       {Value(date), Value(platform::Bytes{1}), Value(kNaN), Value(kInf),
        Value(Value::List{Value(kNaN)}), Value(Value::Dictionary{{"d", Value(date)}})}) {
    EXPECT_FALSE(jsonString({{"ok", 1}, {"bad", bad}}));
  }
  // Invalid UTF-8 never throws: the bad bytes are replaced.
  const auto replaced = jsonString({{"t", std::string("a\xff")}});
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->find("a\xEF\xBF\xBD"), std::string::npos);
}

TEST(ValueHelpers, PlainJsonConversion) {
  const auto json = nlohmann::json::parse(R"({
    "int": 7, "neg": -3, "big": 18446744073709551615, "real": 2.5, "whole": 3.0,
    "flag": true, "text": "x", "none": null, "list": [1, "a", {"k": false}],
    "holey": [1, null], "object": {"inner": null, "n": 1}
  })");
  const auto value = platform::fromPlainJson(json);
  ASSERT_TRUE(value && value->dictionary());
  const auto& d = *value->dictionary();
  EXPECT_EQ(d.at("int"), Value(7));
  EXPECT_EQ(d.at("neg"), Value(-3));
  // A value above the std::int64_t range falls back to Double. 3.0 also stays Double.
  EXPECT_EQ(d.at("big").kind(), Value::Kind::Double);
  EXPECT_EQ(d.at("real"), Value(2.5));
  EXPECT_EQ(d.at("whole").kind(), Value::Kind::Double);
  EXPECT_EQ(d.at("flag"), Value(true));
  EXPECT_EQ(d.at("text"), Value("x"));
  // Null members are dropped, and a list holding a null is dropped whole. Nulls nested in objects
  // are dropped too.
  EXPECT_EQ(d.count("none"), 0u);
  EXPECT_EQ(d.count("holey"), 0u);  // a list with a hole reads as absent
  EXPECT_EQ(d.at("list"), Value(Value::List{1, "a", Value::Dictionary{{"k", false}}}));
  EXPECT_EQ(d.at("object"), Value(Value::Dictionary{{"n", 1}}));
  EXPECT_FALSE(platform::fromPlainJson(nullptr));

  // And back: kinds survive the round trip.
  const auto back = platform::toPlainJson(d);
  ASSERT_TRUE(back);
  // Converting back and reading again must give an identical Value, kinds included.
  EXPECT_EQ(platform::fromPlainJson(*back), value);

  // Hostile nesting is refused, not followed down the stack.
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  auto nested = nlohmann::json::parse(deep, nullptr, false);
  ASSERT_FALSE(nested.is_discarded());
  EXPECT_FALSE(platform::fromPlainJson(nested));
  auto outer = nlohmann::json::object();
  outer["ok"] = 1;
  outer["deep"] = std::move(nested);  // moved: copying it would recurse
  const auto wrapped = platform::fromPlainJson(outer);
  ASSERT_TRUE(wrapped);
  // Only the too-deep member is dropped. Its sibling is kept.
  EXPECT_EQ(*wrapped, Value(Value::Dictionary{{"ok", 1}}));
}

// A background queue that holds its tasks until the test runs them.
class HeldQueue final : public platform::BackgroundQueue {
 public:
  // Tasks are stored rather than run, so the test decides when background work happens.
  void async(platform::Task task) override { tasks.push_back(std::move(task)); }
  std::deque<platform::Task> tasks;
};

TEST(ValueHelpers, BackgroundWorkThenTheCompletionOnTheMainQueue) {
  auto loop = testing::installVirtualLoop();
  auto held = std::make_shared<HeldQueue>();
  platform::Environment::current().setBackgroundQueue(held);
  std::vector<std::string> order;

  // With no completion, nothing reaches the main loop, not even a timer.
  background(0, [&] { order.push_back("work"); });
  ASSERT_EQ(held->tasks.size(), 1u);
  held->tasks.front()();
  held->tasks.pop_front();
  EXPECT_EQ(loop->pendingTasks() + loop->activeTimers(), 0u);  // nothing for the main queue

  background(2.5, {}, [&] { order.push_back("completion"); });
  // The main loop has nothing to run until the held background task has finished.
  EXPECT_EQ(loop->runUntilIdle(), 0u);  // the completion waits for the background pass
  ASSERT_EQ(held->tasks.size(), 1u);
  held->tasks.front()();
  held->tasks.pop_front();
  // The delay of 2.5 seconds counts from the end of the background pass. At 2499 ms the completion
  // has not run; at 2500 ms it has.
  loop->advanceBy(std::chrono::milliseconds(2499));
  EXPECT_EQ(order, std::vector<std::string>{"work"});
  loop->advanceBy(std::chrono::milliseconds(1));
  EXPECT_EQ(order, (std::vector<std::string>{"work", "completion"}));

  // A NaN delay still lets the completion run once the loop drains.
  background(
      kNaN, [&] { order.push_back("work2"); }, [&] { order.push_back("done2"); });
  held->tasks.front()();
  loop->runUntilIdle();
  EXPECT_EQ(order.back(), "done2");
}

}  // namespace
}  // namespace tarvolin
