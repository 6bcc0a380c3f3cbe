#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "foundation/SharedUtil.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "support/ScopedTimeZone.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using platform::Value;

using testing::kDeviceKeys;
using testing::kSaveAlways;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kAllOptional = kSaveAlways + kDeviceKeys;

class LocationMessageTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    describeDevice();
    loop->advanceBy(std::chrono::milliseconds(1500));
    setAccount();
  }

  // The user, account switches and app state that every message reads.
  static void setAccount() {
    SharedUtil::setDefaultString("user-1", "TarvolinUserId");
    SharedUtil::setDefaultString("app-1", "TarvolinUserAppId");
    SharedUtil::setDefaultBoolean(true, "OrvaneLocationEvents");
    SharedUtil::setDefaultBoolean(false, "OrvaneGeofenceEvents");
    SharedUtil::setDefaultBoolean(true, "OrvaneTripEvents");
    SharedUtil::setDefaultBoolean(false, "OrvaneNearbyEvents");
    SharedUtil::setDefaultBoolean(false, "OrvaneLocationListener");
    SharedUtil::setDefaultBoolean(true, "OrvaneEventListener");
    SharedUtil::setDefaultString("B", "CurrentAppState");
    SharedUtil::setDefaultInteger(2, "TrackingOption");
  }

  const Location& fix = testing::kFix;

  // Every optional value the fixture's state gives.
  const json all = {
      {"activity", "M"},
      {"altitude", 34.5},
      {"app_context", "B"},
      {"app_id", "app-1"},
      {"battery_remaining", 58},
      {"battery_status", "charging"},
      {"course", 90.25},
      {"gps_status", true},
      {"horizontal_accuracy", 5.0},
      {"recorded_at", "2026-01-01T00:00:01.500Z"},
      {"location_permission", false},
      {"network_status", true},
      {"speed", 12},
      {"tz_offset", "+0530"},
      {"user_id", "user-1"},
      {"vertical_accuracy", 3.0},
      {"location_events", true},
      {"geofence_events", false},
      {"trips_events", true},
      {"nearby_events", false},
      {"location_listener", false},
      {"event_listener", true},
      {"tracking_mode", "active"},
      {"battery_saver", true},
      {"device_model", "iPhone 12 Pro Max"},
      {"device_manufacturer", "iPhone"},
      {"os_version", "17.2"},
  };
  testing::ScopedTimeZone zone{"IST-5:30"};
};

TEST_F(LocationMessageTest, KeysByModeAndFlags) {
  const std::string kTripId = "5f5e1000aaaaaa0000bbbbbb";
  const struct Case {
    const char* name;
    std::function<void()> options;
    std::vector<std::string> keys;  // beyond the five base keys
    bool publishOnly;
    json changed = json::object();  // values other than `all`'s, and "meta-data"
    bool manual = false;
    std::optional<std::string> locationId = std::nullopt;
    std::optional<std::string> recordedAt = std::nullopt;
  } cases[] = {
      {"nothing set", [] {}, {}, true},
      {"publish-and-save", [] { SharedUtil::setDefaultBoolean(true, "LocationPublishSave"); },
       kSaveAlways, false},
      {"publish-and-save, two device flags, airplane mode and a publish-only flag",
       [] {
         SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
         flag("battery_saver");
         flag("os_version");
         flag("airplane_mode");
         flag("user_id", false);
       },
       kSaveAlways + std::vector<std::string>{"battery_saver", "os_version"}, false},
      {"publish-and-save, every flag",
       [] {
         SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
         for (const auto& key : kAllOptional) flag(key);
         flag("airplane_mode");
       },
       kAllOptional, false},
      {"publish-only with recorded_at",
       [] {
         SharedUtil::setDefaultBoolean(false, "LocationPublishSave");
         SharedUtil::setDefaultBoolean(true, "LocationPublishOnly");
         flag("recorded_at");
       },
       {"recorded_at"},
       true},
      {"publish-only with one device key, chosen by the save flag alone",
       [] {
         SharedUtil::setDefaultBoolean(false, "LocationPublishOnly");
         flag("device_model");
       },
       {"device_model"},
       true},
      {"publish-only, every flag",
       [] {
         for (const auto& key : kAllOptional) flag(key);
         flag("airplane_mode");
       },
       kAllOptional, true},
      {"meta-data",
       [] {
         SharedUtil::setDefaultDictionary({{"trip", "t-1"},
                                           {"n", 3},
                                           {"nested", Value::Dictionary{{"ok", true}}},
                                           {"list", Value::List{1, "a", 2.5}}},
                                          "LocationPublishMeta_data");
       },
       {},
       true,
       {{"meta-data",
         {{"trip", "t-1"}, {"n", 3}, {"nested", {{"ok", true}}}, {"list", {1, "a", 2.5}}}}}},
      {"meta-data holding the false of a reset",
       [] { SharedUtil::setDefaultBoolean(false, "LocationPublishMeta_data"); },
       {},
       true},
      {"meta-data holding an empty dictionary",
       [] { SharedUtil::setDefaultDictionary({}, "LocationPublishMeta_data"); },
       {},
       true},
      {"manual fix",
       [] { SharedUtil::setDefaultBoolean(true, "LocationPublishSave"); },
       kSaveAlways,
       false,
       {{"tracking_mode", "manual"}},
       true},
      {"reactive mode",
       [] {
         SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
         SharedUtil::setDefaultInteger(1, "TrackingOption");
       },
       kSaveAlways,
       false,
       {{"tracking_mode", "balanced"}}},
      {"given location id", [] {}, {}, true, {{"location_id", kTripId}}, false, kTripId},
      {"empty location id", [] {}, {}, true, json::object(), false, ""},
      {"given recorded-at",
       [] { flag("recorded_at"); },
       {"recorded_at"},
       true,
       {{"recorded_at", "2025-05-05T05:05:05.000Z"}},
       false,
       std::nullopt,
       "2025-05-05T05:05:05.000Z"},
      {"empty recorded-at",
       [] { flag("recorded_at"); },
       {"recorded_at"},
       true,
       json::object(),
       false,
       std::nullopt,
       ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearSettings();
    setAccount();
    c.options();

    const auto text =
        LocationUtils::getMQTTString(fix, "M", c.manual, 12, c.locationId, c.recordedAt);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_EQ(text->find("\": "), std::string::npos);
    auto message = json::parse(*text);

    json expected = {{"latitude", 52.52},
                     {"longitude", 13.405},
                     {"sdk_version", "3.1.6"},
                     {"publish_only", c.publishOnly}};
    for (const auto& key : c.keys) expected[key] = all.at(key);
    expected.update(c.changed);
    if (!expected.contains("location_id")) {
      // A fresh id, made now.
      const auto id = message.value("location_id", std::string());
      EXPECT_EQ(id.size(), 24u);
      EXPECT_EQ(id.substr(0, 8), "6955b901");
      message.erase("location_id");
    }
    EXPECT_EQ(message, expected) << message.dump(1);
    for (const auto* integer : {"speed", "battery_remaining"}) {
      if (message.contains(integer)) {
        EXPECT_TRUE(message[integer].is_number_integer());
      }
    }
  }
}

TEST_F(LocationMessageTest, UnwritableMessagesGiveNoText) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto at = fix.timestamp();
  EXPECT_FALSE(LocationUtils::getMQTTString(Location({kNaN, 13.4}, 1, 5, 3, at), "S", false, 0));

  // An infinite altitude matters only where the altitude is sent.
  const Location highUp({52.5, 13.4}, kInf, 5, 3, at);
  EXPECT_TRUE(LocationUtils::getMQTTString(highUp, "S", false, 0));
  SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
  EXPECT_FALSE(LocationUtils::getMQTTString(highUp, "S", false, 0));

  // Meta-data that JSON cannot carry, put into the settings behind the options' back.
  for (const Value& bad : {Value(kNaN), Value(platform::Date{}), Value(platform::Bytes{1, 2})}) {
    SharedUtil::setDefaultDictionary({{"ok", 1}, {"bad", bad}}, "LocationPublishMeta_data");
    EXPECT_FALSE(LocationUtils::getMQTTString(fix, "S", false, 0));
  }
}

TEST_F(LocationMessageTest, InvalidUtf8IsReplacedNotFatal) {
  SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
  SharedUtil::setDefaultString("user-\xff\xfe", "TarvolinUserId");
  SharedUtil::setDefaultDictionary({{"name\xc3", "caf\xc3"}}, "LocationPublishMeta_data");
  const auto text = LocationUtils::getMQTTString(fix, "M", false, 12, std::nullopt, "2025\x80");
  ASSERT_TRUE(text);
  const auto message = json::parse(*text, nullptr, false);
  ASSERT_FALSE(message.is_discarded());
  EXPECT_EQ(message["user_id"], "user-\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(message["recorded_at"], "2025\xEF\xBF\xBD");
  EXPECT_EQ(message["meta-data"], json({{"name\xEF\xBF\xBD", "caf\xEF\xBF\xBD"}}));
}

TEST_F(LocationMessageTest, HelpersReadTheirSettings) {
  EXPECT_TRUE(LocationUtils::addMetaData().empty());
  SharedUtil::setDefaultDictionary({{"a", 1}}, "LocationPublishMeta_data");
  EXPECT_EQ(LocationUtils::addMetaData(), (Value::Dictionary{{"a", 1}}));

  EXPECT_EQ(LocationUtils::jsonString({{"a", 1}, {"b", Value::List{"x", true}}}),
            R"({"a":1,"b":["x",true]})");
  EXPECT_FALSE(LocationUtils::jsonString({{"when", platform::Date{}}}));

  EXPECT_FALSE(LocationUtils::isLocationTracking());
  SharedUtil::setDefaultBoolean(true, "isLocationTracking");
  EXPECT_TRUE(LocationUtils::isLocationTracking());
}

}  // namespace
}  // namespace tarvolin
