/*
 * Compares OfflineMessageText, which writes a message straight from a stored row's flat values,
 * with a reference path. In that path, MqttOfflineLocationUtils builds a message dictionary from
 * the row's stored values and jsonString writes it. Rows come from the queue's own
 * saveLocationData and from direct inserts filled to reach empty and invalid text, extreme
 * integers, every form of double and non-finite numbers. Option cases cover both modes, with and
 * without flags, and meta-data that JSON can and cannot carry. For each pair, the writer must
 * refuse exactly when the reference does and otherwise give the same text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/ValueHelpers.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "pipeline/OfflineMessageText.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "pipeline/StoredValues.hpp"
#include "support/FreshSandbox.hpp"

namespace tarvolin {
namespace {

using platform::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The text written straight from a stored row against the message dictionary written as JSON,
// over rows and options that exercise every kind of value and the keys either mode selects.
class OfflineMessageTextTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    // The row count asserted below needs storage that starts with no rows.
    testing::installFreshSandbox();
    describeDevice();
  }

  // A row stored through the context, filled by the case.
  static void storeRow(MQTTDataStorageManager& queue,
                       const std::function<void(MqttLocationData&)>& fill) {
    // The row is created, filled and saved inside the context's performAndWait.
    queue.context()->performAndWait([&] {
      auto row = platform::insertNewObject<MqttLocationData>(*queue.context());
      fill(row);
      // save gives nullopt when it succeeds.
      ASSERT_EQ(queue.context()->save(), std::nullopt);
    });
  }
};

TEST_F(OfflineMessageTextTest, TheTextIsTheSameAsTheMessageWrittenAsJson) {
  MQTTDataStorageManager queue;
  queue.saveLocationData(testing::kFix, "M", false, 12);
  // Unlike the first row, this one has an empty activity, a manual fix, a negative speed and a
  // given id and time.
  queue.saveLocationData(testing::kFix, "", true, -4, "id-2", "2025-05-05T05:05:05.000Z");
  const struct Row {
    const char* name;
    std::function<void(MqttLocationData&)> fill;
  } rows[] = {
      {"nothing set: absent texts, zeros, false", [](MqttLocationData&) {}},
      {"empty texts and extreme integers",
       [](MqttLocationData& r) {
         r.set_location_id("");
         r.set_activity("");
         // These are the limits of a 16-bit signed integer.
         r.set_speed(-32768);
         r.set_battery_remaining(32767);
         r.set_battery_saver(true);
       }},
      {"non-ASCII, escapes and control characters",
       [](MqttLocationData& r) {
         r.set_location_id("Zürich 東京 😀");
         r.set_activity("tab\there \"quoted\" back\\slash / slash");
         // Length 11 keeps the embedded NUL and the bytes after it.
         r.set_user_id(std::string("nul\0and\x01\x1f\x7f", 11));
         r.set_tz_offset("line\nbreak\r\b\f");
       }},
      {"invalid UTF-8",
       [](MqttLocationData& r) {
         r.set_location_id("\xff\xfe");
         r.set_activity("ab\xc3");
         r.set_user_id("\xe2\x82 mid \xc0\xaf overlong");
         r.set_os_version("\xed\xa0\x80 surrogate");
       }},
      {"doubles of every form",
       [](MqttLocationData& r) {
         // Negative zero, a tiny value, large values near where printing switches to an exponent,
         // and the smallest subnormal, where number formatting differs most.
         r.set_latitude(-0.0);
         r.set_longitude(1e-7);
         r.set_altitude(1e21);
         r.set_course(123456789012345678.0);
         r.set_horizontal_accuracy(0.1);
         r.set_vertical_accuracy(5e-324);
       }},
      {"more doubles",
       [](MqttLocationData& r) {
         r.set_latitude(std::numeric_limits<double>::max());
         r.set_longitude(-3.0);
         r.set_altitude(1e15);
         r.set_course(1e16);
         r.set_horizontal_accuracy(0.0001);
         r.set_vertical_accuracy(2.5e-5);
       }},
      {"an optional number that is not a number",
       [](MqttLocationData& r) { r.set_altitude(kNaN); }},
      {"an infinite optional number", [](MqttLocationData& r) { r.set_course(-kInfinity); }},
      {"an infinite coordinate", [](MqttLocationData& r) { r.set_latitude(kInfinity); }},
  };
  for (const auto& row : rows) storeRow(queue, row.fill);

  const auto allFlags = [](bool publishSave) {
    LocationUtils::MessageOptions options;
    options.publishSave = publishSave;
    // Turns on every per-field flag.
    options.flags.fill(true);
    return options;
  };
  const auto withMeta = [](Value::Dictionary meta) {
    LocationUtils::MessageOptions options;
    options.metaData = std::move(meta);
    return options;
  };
  const struct Options {
    const char* name;
    LocationUtils::MessageOptions options;
  } optionCases[] = {
      {"publish-only, no flags", {}},
      {"publish-only, every flag", allFlags(false)},
      {"publish-and-save",
       [] {
         LocationUtils::MessageOptions options;
         options.publishSave = true;
         return options;
       }()},
      {"publish-and-save, every flag", allFlags(true)},
      {"nested meta-data",
       withMeta({{"trip", "t-1"},
                 {"n", 3},
                 {"x", 1.5},
                 {"ä-key", "ß\xff"},
                 {"list", Value::List{1, "a", true, Value::Dictionary{{"k", Value::Dictionary{}}}}},
                 {"empty list", Value::List{}},
                 {"empty", Value::Dictionary{}}})},
      {"meta-data JSON cannot carry: not a number", withMeta({{"x", kNaN}})},
      {"meta-data JSON cannot carry: bytes", withMeta({{"b", platform::Bytes{1, 2}}})},
  };

  // The same rows as objects for the reference and as flat values for the writer. They are paired
  // by index, so both reads must list the rows in the same order.
  const auto objects = queue.fetchDeviceData();
  const auto flat = queue.readPage(0, 1000);
  ASSERT_EQ(objects.size(), flat.size());
  ASSERT_EQ(objects.size(), std::size(rows) + 2);
  // Prefilled and reused across every case, so each successful write must replace earlier content
  // rather than add to it.
  std::string text = "left over from before";
  for (const auto& c : optionCases) {
    SCOPED_TRACE(c.name);
    // Built once per option case and used for every row.
    const OfflineMessageText layout(c.options);
    for (std::size_t i = 0; i < objects.size(); ++i) {
      SCOPED_TRACE(i < 2 ? "stored by the queue" : rows[i - 2].name);
      std::optional<std::string> expected;
      // The stored objects are read only inside the context's performAndWait.
      queue.context()->performAndWait([&] {
        expected = jsonString(MqttOfflineLocationUtils::offlineLocationParameter(
                                  storedValues(*objects[i].object()), c.options),
                              JsonLayout::pretty);
      });
      const bool written = layout.write(flat[i].values, text);
      // On a mismatch, the message shows the reference text, or the writer's output when the
      // reference refused.
      ASSERT_EQ(written, expected.has_value()) << (expected ? *expected : text);
      if (written) {
        EXPECT_EQ(text, *expected);
      }
    }
  }
}

}  // namespace
}  // namespace tarvolin
