/*
 * Tests how publish options chosen by the host turn into stored settings and message keys.
 * choose() replays the coordinator's steps: it resets the shared LocationPublishParameter, writes
 * the save, only and publisher flags, then hands the record to publishSave or publishOnly.
 * flagsOn() and stored() read the per-field settings back, and messageKeys() builds one message to
 * see which keys those settings select. Each test's choice fully replaces the one before it,
 * because choose() always resets first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "foundation/SharedUtil.hpp"
#include "pipeline/LocationPublishParameter.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "tarvolin/TarvolinPublish.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using platform::Value;

// Every flag of the record with the field it names, in the record's order.
const std::vector<std::pair<bool TarvolinPublish::*, std::string>> kFlags = {
    {&TarvolinPublish::user_id, "user_id"},
    {&TarvolinPublish::app_id, "app_id"},
    {&TarvolinPublish::recorded_at, "recorded_at"},
    {&TarvolinPublish::tz_offset, "tz_offset"},
    {&TarvolinPublish::geofence_events, "geofence_events"},
    {&TarvolinPublish::trips_events, "trips_events"},
    {&TarvolinPublish::location_events, "location_events"},
    {&TarvolinPublish::nearby_events, "nearby_events"},
    {&TarvolinPublish::location_listener, "location_listener"},
    {&TarvolinPublish::event_listener, "event_listener"},
    {&TarvolinPublish::app_context, "app_context"},
    {&TarvolinPublish::network_status, "network_status"},
    {&TarvolinPublish::gps_status, "gps_status"},
    {&TarvolinPublish::location_permission, "location_permission"},
    {&TarvolinPublish::battery_status, "battery_status"},
    {&TarvolinPublish::airplane_mode, "airplane_mode"},
    {&TarvolinPublish::battery_saver, "battery_saver"},
    {&TarvolinPublish::battery_remaining, "battery_remaining"},
    {&TarvolinPublish::device_model, "device_model"},
    {&TarvolinPublish::device_manufacturer, "device_manufacturer"},
    {&TarvolinPublish::os_version, "os_version"},
    {&TarvolinPublish::tracking_mode, "tracking_mode"},
    {&TarvolinPublish::altitude, "altitude"},
    {&TarvolinPublish::speed, "speed"},
    {&TarvolinPublish::vertical_accuracy, "vertical_accuracy"},
    {&TarvolinPublish::horizontal_accuracy, "horizontal_accuracy"},
    {&TarvolinPublish::course, "course"},
    {&TarvolinPublish::activity, "activity"},
};

// Sets every field listed in kFlags through its member pointer, so a field added to kFlags is
// covered here without further edits.
TarvolinPublish everyFlag() {
  TarvolinPublish publish;
  for (const auto& [member, name] : kFlags) publish.*member = true;
  return publish;
}

class PublishOptionsTest : public testing::PipelineFixture {
 protected:
  // What the coordinator does for publishSave (save) and publishOnly, step by step.
  static void choose(bool save, const std::optional<TarvolinPublish>& publish) {
    auto& parameter = LocationPublishParameter::sharedInstance();
    // The reset writes false under every flag key and under the meta-data key, which is why a
    // later choice leaves nothing of an earlier one (see the user_id case below).
    parameter.resetPublish();
    // The save and only keys are written as opposites, so exactly one of them reads true after any
    // call.
    SharedUtil::setDefaultBoolean(save, "LocationPublishSave");
    SharedUtil::setDefaultBoolean(!save, "LocationPublishOnly");
    SharedUtil::setDefaultBoolean(true, "LocationPublisher");
    if (save) {
      parameter.publishSave(publish);
    } else {
      parameter.publishOnly(publish);
    }
  }

  // The fields whose flags read true.
  static std::set<std::string> flagsOn() {
    std::set<std::string> on;
    // Each key is the prefix joined directly to the field name, with no separator: user_id is read
    // from "LocationPublishuser_id".
    for (const auto& [member, name] : kFlags) {
      if (SharedUtil::getDefaultBoolean("LocationPublish" + name)) on.insert(name);
    }
    return on;
  }

  // The reset's false, stored as a flag rather than as an empty dictionary.
  void expectMetaDataReset() {
    // stored() returns the raw Value, so this tells a written false apart from an empty
    // dictionary; the second check confirms the dictionary getter still reads that false as empty.
    EXPECT_EQ(stored("LocationPublishMeta_data"), Value(false));
    EXPECT_TRUE(SharedUtil::getDefaultDictionary("LocationPublishMeta_data").empty());
  }

  // The keys of the message built for a fix now.
  static std::set<std::string> messageKeys() {
    const Location fix({52.5, 13.4}, 30, 5, 3, Location::Timestamp{});
    // The message is built from the settings choose() just wrote; the row-independent arguments
    // are fixed so only those settings vary the keys.
    const auto text = LocationUtils::getMQTTString(fix, "S", false, 0);
    std::set<std::string> keys;
    // With no text, the empty set makes key comparisons fail instead of parsing nothing.
    if (!text) return keys;
    const auto message = json::parse(*text);
    for (const auto& [key, value] : message.items()) keys.insert(key);
    return keys;
  }
};

TEST_F(PublishOptionsTest, NewRecordHasEveryFlagOffAndNoMetaData) {
  // A default record has meta_data as an empty optional and all 28 flags false.
  const TarvolinPublish publish;
  EXPECT_FALSE(publish.meta_data);
  for (const auto& [member, name] : kFlags) EXPECT_FALSE(publish.*member) << name;
}

TEST_F(PublishOptionsTest, ResetThenCopyAllFlags) {
  const auto all = everyFlag();
  std::set<std::string> allNames;
  for (const auto& [member, name] : kFlags) allNames.insert(name);

  // Publish-and-save copies five flags only; the rest stay at the reset's false.
  choose(true, all);
  EXPECT_EQ(flagsOn(), (std::set<std::string>{"airplane_mode", "battery_saver", "device_model",
                                              "device_manufacturer", "os_version"}));
  // Every one of the 28 keys holds a flag; none is merely missing.
  const auto on = flagsOn();
  for (const auto& [member, name] : kFlags) {
    // Checks the value itself, not just flagsOn(), so a missing key would fail even though it also
    // reads as false.
    EXPECT_EQ(stored("LocationPublish" + name), Value(on.count(name) == 1)) << name;
  }
  expectMetaDataReset();
  EXPECT_TRUE(SharedUtil::getDefaultBoolean("LocationPublishSave"));
  EXPECT_FALSE(SharedUtil::getDefaultBoolean("LocationPublishOnly"));

  // Publish-only copies all 28 flags from the same record.
  choose(false, all);
  EXPECT_EQ(flagsOn(), allNames);
  expectMetaDataReset();

  // The next choice replaces the whole earlier one.
  TarvolinPublish one;
  one.user_id = true;
  choose(false, one);
  EXPECT_EQ(flagsOn(), std::set<std::string>{"user_id"});
  // user_id is not among the five flags save mode copies, so switching modes with the same record
  // leaves no flag on.
  choose(true, one);
  EXPECT_TRUE(flagsOn().empty());
}

TEST_F(PublishOptionsTest, AbsentRecord) {
  // A missing record still resets everything; only the three mode keys written by choose() differ
  // from the defaults.
  choose(false, std::nullopt);
  EXPECT_TRUE(flagsOn().empty());
  for (const auto& [member, name] : kFlags) {
    EXPECT_EQ(stored("LocationPublish" + name), Value(false)) << name;
  }
  expectMetaDataReset();
  EXPECT_FALSE(SharedUtil::getDefaultBoolean("LocationPublishSave"));
  EXPECT_TRUE(SharedUtil::getDefaultBoolean("LocationPublishOnly"));
  EXPECT_TRUE(SharedUtil::getDefaultBoolean("LocationPublisher"));
}

TEST_F(PublishOptionsTest, MetaData) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  TarvolinPublish publish;
  // Each case runs in both modes with the same record, changing only meta_data; a null stored
  // means the reset's false is expected.
  const struct {
    const char* name;
    std::optional<json> metaData;
    std::optional<Value::Dictionary> stored;  // absent: the reset's false stays
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", json::object(), std::nullopt},
      {"not an object", json::array({1, 2}), std::nullopt},
      {"a text", json("trip"), std::nullopt},
      {"kinds",
       json{{"t", "x"}, {"i", 3}, {"d", 2.5}, {"b", true}, {"l", {1, "a"}}, {"o", {{"k", false}}}},
       Value::Dictionary{{"t", "x"},
                         {"i", 3},
                         {"d", 2.5},
                         {"b", true},
                         {"l", Value::List{1, "a"}},
                         {"o", Value::Dictionary{{"k", false}}}}},
      // What JSON text cannot carry is left out, so the messages stay writable.
      {"null and not finite",
       json{{"ok", 1},
            {"null", nullptr},
            {"nan", kNaN},
            {"deep", {{"inner", kNaN}}},
            {"inner null", {{"n", nullptr}}}},
       Value::Dictionary{{"ok", 1}, {"inner null", Value::Dictionary{}}}},
      {"nothing left", json{{"nan", kNaN}}, std::nullopt},
  };
  // The outer loop runs every case in save mode first, then in publish-only mode.
  for (const bool save : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (save ? " (save)" : " (only)"));
      publish.meta_data = c.metaData;
      choose(save, publish);
      // The message carries "meta-data" exactly when a dictionary was stored. Example: {"nan":
      // NaN} filters to nothing, so nothing is stored and no key appears.
      if (c.stored) {
        EXPECT_EQ(stored("LocationPublishMeta_data"), Value(*c.stored));
        EXPECT_TRUE(messageKeys().count("meta-data"));
      } else {
        expectMetaDataReset();
        EXPECT_FALSE(messageKeys().count("meta-data"));
      }
    }
  }

  // Meta-data from an earlier choice is dropped by a later one without it.
  publish.meta_data = json{{"trip", "t-1"}};
  choose(true, publish);
  // addMetaData() returns the dictionary stored by the last choice.
  EXPECT_EQ(LocationUtils::addMetaData(), (Value::Dictionary{{"trip", "t-1"}}));
  // An empty record has no meta_data, so this choice resets the key to false.
  choose(false, TarvolinPublish{});
  expectMetaDataReset();
}

TEST_F(PublishOptionsTest, TheChosenOptionsSelectTheMessageKeys) {
  // These five keys appear whatever the options.
  const std::set<std::string> base = {"latitude", "longitude", "sdk_version", "location_id",
                                      "publish_only"};
  TarvolinPublish publish;
  publish.recorded_at = true;
  publish.speed = true;
  publish.airplane_mode = true;
  // airplane_mode is copied in publish-only mode, yet the expected set gains no key for it, only
  // recorded_at and speed.
  choose(false, publish);
  auto expected = base;
  expected.insert({"recorded_at", "speed"});
  EXPECT_EQ(messageKeys(), expected);

  publish.device_model = true;
  // In save mode the keys are the base, every key in kSaveAlways, and device_model; recorded_at
  // and speed are expected only if kSaveAlways lists them.
  choose(true, publish);
  expected = base;
  expected.insert(testing::kSaveAlways.begin(), testing::kSaveAlways.end());
  expected.insert("device_model");
  EXPECT_EQ(messageKeys(), expected);
}

}  // namespace
}  // namespace tarvolin
