/*
 * Tests how LocationUtils builds the location message text. The cases cover which keys appear for
 * each mix of the publish-and-save switch, per-field flags, meta-data, manual fixes and given ids
 * or times. Non-finite numbers and meta-data that cannot be written must give no text, while
 * invalid UTF-8 is replaced rather than refused. The fixture sets up a device, moves the clock 1.5
 * s and stores the account settings that every message reads. documentMessage rebuilds each
 * message as a JSON document from the same options and values, and a seeded random test compares
 * its dump byte for byte with getMQTTString and writeMQTTString over 400 mixed rounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "foundation/DeviceInfo.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/PipelineFixture.hpp"
#include "support/ScopedTimeZone.hpp"

namespace tarvolin {
namespace {

using nlohmann::json;
using platform::Value;

using testing::kDeviceKeys;
using testing::kSaveAlways;

// Takes the left vector by value, so the copy is extended and returned, and the caller's vectors
// stay unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The keys that the every-flag cases expect. The publish-and-save case shows that the kSaveAlways
// part appears with that switch alone, without any flags.
const std::vector<std::string> kAllOptional = kSaveAlways + kDeviceKeys;

class LocationMessageTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    describeDevice();
    // The 1.5 s advance is why recorded_at in `all` ends in .500. The clock's whole seconds also
    // fix the first eight digits of a fresh id.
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
  // Held as a member, so the zone is in place from fixture construction, before SetUp runs, for
  // the fixture's whole life. Under this zone, tz_offset reads "+0530".
  testing::ScopedTimeZone zone{"IST-5:30"};
};

TEST_F(LocationMessageTest, KeysByModeAndFlags) {
  // Has the 24 hex digits of a made id, so a given id passes through unchanged and the fresh-id
  // check is skipped.
  const std::string kTripId = "5f5e1000aaaaaa0000bbbbbb";
  const struct Case {
    const char* name;
    std::function<void()> options;
    std::vector<std::string> keys;  // beyond the five base keys
    bool publishOnly;
    json changed = json::object();  // values other than `all`'s, and "meta-data"
    // Passed as getMQTTString's manual argument. When true, tracking_mode becomes "manual" in
    // place of the stored mode.
    bool manual = false;
    // An absent or empty value means a fresh id is made.
    std::optional<std::string> locationId = std::nullopt;
    // An absent or empty value means recorded_at is taken from the clock.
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
         // airplane_mode is flagged but is not among the expected keys, so it adds nothing to the
         // message.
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
         // LocationPublishOnly does not decide publish_only. It stays true here because
         // LocationPublishSave is false.
         SharedUtil::setDefaultBoolean(true, "LocationPublishOnly");
         flag("recorded_at");
       },
       {"recorded_at"},
       true},
      {"publish-only with one device key, chosen by the save flag alone",
       [] {
         // publish_only is still true after this, because only LocationPublishSave is read for it.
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
         // Every Value kind that JSON can hold, including nested ones, must come out as the same
         // JSON under "meta-data". A stored false or an empty dictionary must leave that key out.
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
         // 1 reads as "balanced" and replaces the 2 ("active") that setAccount stores.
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

  // Each case starts again from cleared settings and the account values, so one case's options
  // cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearSettings();
    setAccount();
    c.options();

    // speed 12 is passed as an integer, so speed must come out as a JSON integer. Activity "M"
    // matches the value in `all`.
    const auto text =
        LocationUtils::getMQTTString(fix, "M", c.manual, 12, c.locationId, c.recordedAt);
    ASSERT_TRUE(text);
    // No newline and no space after a colon: the text must be compact, on one line.
    EXPECT_EQ(text->find('\n'), std::string::npos);
    EXPECT_EQ(text->find("\": "), std::string::npos);
    auto message = json::parse(*text);

    // These are four of the five base keys, and location_id is handled below. The flagged keys
    // then take `all`'s values, and `changed` overrides them or adds meta-data and a given id.
    json expected = {{"latitude", 52.52},
                     {"longitude", 13.405},
                     {"sdk_version", "3.1.6"},
                     {"publish_only", c.publishOnly}};
    for (const auto& key : c.keys) expected[key] = all.at(key);
    expected.update(c.changed);
    // The empty-id case puts nothing in `changed`, so it too takes this fresh-id path.
    if (!expected.contains("location_id")) {
      // A fresh id, made now.
      const auto id = message.value("location_id", std::string());
      EXPECT_EQ(id.size(), 24u);
      // The random digits differ per call, so only the length and the clock-driven time digits are
      // checked before the key is dropped.
      EXPECT_EQ(id.substr(0, 8), "6955b901");
      message.erase("location_id");
    }
    EXPECT_EQ(message, expected) << message.dump(1);
    // JSON equality compares numbers across the integer and float kinds, so it would accept 12.0
    // for 12. Whether a value is an integer is therefore checked on its own.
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
  // Latitude is sent in every mode, so a NaN there refuses the message whatever the options are.
  EXPECT_FALSE(LocationUtils::getMQTTString(Location({kNaN, 13.4}, 1, 5, 3, at), "S", false, 0));

  // An infinite altitude matters only where the altitude is sent.
  const Location highUp({52.5, 13.4}, kInf, 5, 3, at);
  // Publish-only with no flags leaves altitude out, so its infinite value is never written.
  EXPECT_TRUE(LocationUtils::getMQTTString(highUp, "S", false, 0));
  SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
  // With publish-and-save on, altitude is sent, and its infinity makes the message unwritable.
  EXPECT_FALSE(LocationUtils::getMQTTString(highUp, "S", false, 0));

  // Meta-data that JSON cannot carry, put into the settings behind the options' back.
  for (const Value& bad : {Value(kNaN), Value(platform::Date{}), Value(platform::Bytes{1, 2})}) {
    // One entry that cannot be converted refuses the whole message, even beside a valid entry.
    SharedUtil::setDefaultDictionary({{"ok", 1}, {"bad", bad}}, "LocationPublishMeta_data");
    EXPECT_FALSE(LocationUtils::getMQTTString(fix, "S", false, 0));
  }
}

TEST_F(LocationMessageTest, InvalidUtf8IsReplacedNotFatal) {
  SharedUtil::setDefaultBoolean(true, "LocationPublishSave");
  // Each invalid byte becomes one U+FFFD (EF BF BD). So \xff\xfe gives two, and a lone lead byte
  // \xc3 gives one. This holds for values and meta-data keys alike.
  SharedUtil::setDefaultString("user-\xff\xfe", "TarvolinUserId");
  SharedUtil::setDefaultDictionary({{"name\xc3", "caf\xc3"}}, "LocationPublishMeta_data");
  const auto text = LocationUtils::getMQTTString(fix, "M", false, 12, std::nullopt, "2025\x80");
  ASSERT_TRUE(text);
  // Parsed without exceptions, so malformed output fails the next assertion instead of throwing.
  const auto message = json::parse(*text, nullptr, false);
  ASSERT_FALSE(message.is_discarded());
  EXPECT_EQ(message["user_id"], "user-\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(message["recorded_at"], "2025\xEF\xBF\xBD");
  EXPECT_EQ(message["meta-data"], json({{"name\xEF\xBF\xBD", "caf\xEF\xBF\xBD"}}));
}

TEST_F(LocationMessageTest, HelpersReadTheirSettings) {
  // With nothing stored, the meta-data is an empty dictionary.
  EXPECT_TRUE(LocationUtils::addMetaData().empty());
  SharedUtil::setDefaultDictionary({{"a", 1}}, "LocationPublishMeta_data");
  EXPECT_EQ(LocationUtils::addMetaData(), (Value::Dictionary{{"a", 1}}));

  // Compact: no spaces after commas or colons.
  EXPECT_EQ(LocationUtils::jsonString({{"a", 1}, {"b", Value::List{"x", true}}}),
            R"({"a":1,"b":["x",true]})");
  // A Date has no JSON form, so jsonString gives nothing.
  EXPECT_FALSE(LocationUtils::jsonString({{"when", platform::Date{}}}));

  // Unset reads as false.
  EXPECT_FALSE(LocationUtils::isLocationTracking());
  SharedUtil::setDefaultBoolean(true, "isLocationTracking");
  EXPECT_TRUE(LocationUtils::isLocationTracking());
}

// The message as it was built before it was written straight into its text: a JSON document
// made key by key and dumped. The text written now must be the same, byte for byte.
std::optional<std::string> documentMessage(const Location& location, const std::string& activity,
                                           bool isManual, std::int64_t speed,
                                           const std::optional<std::string>& locationId,
                                           const std::optional<std::string>& recordedAt) {
  auto& device = DeviceInfo::sharedInstance();
  // Reads the same options and account settings that getMQTTString uses, so both writers see one
  // state.
  const auto options = LocationUtils::MessageOptions::read();
  const auto account = LocationUtils::AccountValues::read();
  json message = json::object();
  message["latitude"] = location.coordinate().latitude;
  message["longitude"] = location.coordinate().longitude;
  message["sdk_version"] = kSDKVersion;
  // An absent or empty id gets a fresh one, which differs per call. That is why the comparisons
  // blank location_id.
  message["location_id"] = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;
  // Derived from publishSave alone.
  message["publish_only"] = !options.publishSave;
  // Must follow the order of kMessageFields: value i is sent under field i's key when
  // options.sends(i) is true. The static_assert checks only the count, not the order.
  const std::function<json()> values[] = {
      [&] { return json(activity); },
      [&] { return json(location.altitude()); },
      [&] { return json(device.appState()); },
      [&] { return json(account.appId); },
      [&] { return json(device.batteryStatus()); },
      [&] { return json(device.batteryState()); },
      [&] { return json(location.course()); },
      [&] { return json(device.locationState()); },
      [&] { return json(location.horizontalAccuracy()); },
      [&] {
        return json(isNilOrEmpty(recordedAt)
                        ? iso8601(platform::Environment::current().clock()->now())
                        : *recordedAt);
      },
      [&] { return json(device.isLocationServicesEnabled()); },
      [&] { return json(device.networkStatus()); },
      [&] { return json(speed); },
      [&] { return json(device.timeOffSet()); },
      [&] { return json(account.userId); },
      [&] { return json(location.verticalAccuracy()); },
      [&] { return json(account.locationEvents); },
      [&] { return json(account.geofenceEvents); },
      [&] { return json(account.tripEvents); },
      [&] { return json(account.nearbyEvents); },
      [&] { return json(account.locationListener); },
      [&] { return json(account.eventListener); },
      [&] { return json(isManual ? std::string(kManual) : account.trackingMode); },
      [&] { return json(device.isLowPowerEnabled()); },
      [&] { return json(device.deviceModel()); },
      [&] { return json(device.deviceBrand()); },
      [&] { return json(device.osVersion()); },
  };
  static_assert(std::size(values) == LocationUtils::kMessageFieldCount);
  for (std::size_t i = 0; i < LocationUtils::kMessageFieldCount; ++i) {
    if (options.sends(i)) message[LocationUtils::kMessageFields[i].key] = values[i]();
  }
  // Only top-level floats are checked here. Meta-data is added after this loop, and toPlainJson
  // refuses its non-finite values instead.
  for (const auto& [key, value] : message.items()) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::nullopt;
  }
  // An empty dictionary, as a stored false or {} gives, adds no meta-data key.
  if (!options.metaData.empty()) {
    auto plain = platform::toPlainJson(options.metaData);
    if (!plain) return std::nullopt;
    message["meta-data"] = std::move(*plain);
  }
  // Compact (indent -1), with non-ASCII kept as UTF-8 (ensure_ascii false) and invalid UTF-8
  // replaced by U+FFFD rather than throwing.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

/// The text with a made-up location id put in place of a fresh one, which differs per call.
std::optional<std::string> withoutFreshId(std::optional<std::string> text) {
  const std::string key = "\"location_id\":\"";
  if (!text) return text;
  const auto at = text->find(key);
  // The same 24 characters are replaced in both texts, so a given id is masked the same way in
  // each. A text without the key is left as it is.
  if (at != std::string::npos) text->replace(at + key.size(), 24, "<a fresh id, 24 long   >");
  return text;
}

TEST_F(LocationMessageTest, TheTextIsTheDocumentsTextForAnyOptionsAndValues) {
  using namespace std::string_literals;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Covers empty and plain text, multi-byte UTF-8, JSON escapes, control characters with an
  // embedded NUL (kept by the s suffix) and several kinds of invalid UTF-8.
  const std::vector<std::string> texts = {
      "",
      "M",
      "user-0123456789",
      "Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9F\x9A\x97",      // UTF-8 of two, three and four bytes
      "quote \" backslash \\ slash / tab \t newline \n",  // escapes
      "controls \x01\x08\x0C\x0D\x1F\x7F and NUL \0 end"s,
      "bad \xFF\xFE bytes",
      "cut short \xE2\x9C",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80 and beyond \xF4\x90\x80\x80",
      "lone continuation \x80 then \xC3\xA4",
  };
  // Includes negative zero, a subnormal, the largest double, values whose shortest printing is
  // tricky, and NaN and ±infinity, which must refuse the message wherever they are sent.
  const std::vector<double> numbers = {
      0.0,  -0.0, 52.520008, 13.405, 1e-7,   1e21,
      1e15, -1.5, 0.1,       100.0,  5e-324, 1.7976931348623157e308,
      kNaN, kInf, -kInf,     34.5,   -1.0,   123456789.123};
  const std::vector<std::int64_t> integers = {0, 12, -5, std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max()};
  // Each pass wraps the previous value in a one-element list, and depths 62, 63 and 64 are kept as
  // nested[0], nested[1] and nested[2].
  Value deep(1);
  std::vector<Value> nested;  // 62, 63 and 64 lists deep below the meta-data
  for (int depth = 1; depth <= 64; ++depth) {
    Value::List outer;
    outer.push_back(std::move(deep));
    deep = Value(std::move(outer));
    if (depth >= 62) nested.push_back(deep);
  }
  // nullopt stores nothing. The rest cover false, empty, ordinary and awkward contents, non-finite
  // and non-JSON values, and the three depths, so both writers must agree on every refusal.
  const std::vector<std::optional<Value>> metaData = {
      std::nullopt,
      Value(false),
      Value(Value::Dictionary{}),
      Value(Value::Dictionary{{"trip", "t-1"}, {"n", 3}, {"list", Value::List{1, "a", 2.5, true}}}),
      Value(
          Value::Dictionary{{texts[3], texts[4]},
                            {texts[6], texts[5]},
                            {"numbers", Value::List{-0.0, 1e-7, 1e21, 5e-324, 0.1}},
                            {"integers", Value::List{std::numeric_limits<std::int64_t>::min(), 0}},
                            {"empty", Value::Dictionary{}},
                            {"none", Value::List{}}}),
      Value(Value::Dictionary{{"nan", kNaN}}),
      Value(Value::Dictionary{{"inf", Value::List{kInf}}}),
      Value(Value::Dictionary{{"when", platform::Date{}}}),
      Value(Value::Dictionary{{"bytes", platform::Bytes{1, 2}}}),
      Value(Value::Dictionary{{"deep", nested[0]}}),
      Value(Value::Dictionary{{"deeper", nested[1]}}),
      Value(Value::Dictionary{{"too deep", nested[2]}}),
  };

  // A fixed seed makes every round repeatable, so a failing round number can be run again.
  std::mt19937 random(20260101);
  const auto pick = [&](const auto& list) -> const auto& {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
  };
  // True in inTen out of ten draws; for example, coin(3) is true about 30% of the time.
  const auto coin = [&](int inTen = 5) {
    return std::uniform_int_distribution<int>(0, 9)(random) < inTen;
  };
  int written = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    clearSettings();
    setAccount();
    SharedUtil::setDefaultBoolean(coin(), "LocationPublishSave");
    for (const auto& field : LocationUtils::kMessageFields) {
      // Each field's flag is on about three times in ten.
      SharedUtil::setDefaultBoolean(coin(3), field.flag);
    }
    if (const auto& meta = pick(metaData)) {
      // Stored as the raw Value, so any kind, a plain false included, reaches the meta-data
      // setting.
      SharedUtil::userDefaultValue()->set("LocationPublishMeta_data", *meta);
    }
    SharedUtil::setDefaultString(pick(texts), "TarvolinUserId");
    SharedUtil::setDefaultString(pick(texts), "TarvolinUserAppId");
    // round % 5 cycles through 0 to 4, which includes the out-of-range 4.
    SharedUtil::setDefaultInteger(static_cast<std::int64_t>(round % 5), "TrackingOption");
    device->update([&](auto& d) {
      d.machine = pick(texts);
      d.model = pick(texts);
      d.systemVersion = pick(texts);
      d.lowPower = coin();
    });
    // Mostly finite, so that most messages are written.
    const auto number = [&] { return coin(8) ? 52.5 + round : pick(numbers); };
    const Location location({number(), number()}, number(), number(), number(), number(), 1.2,
                            testing::kFix.timestamp());
    const auto& activity = pick(texts);
    const bool manual = coin(2);
    const auto speed = pick(integers);
    std::optional<std::string> locationId, recordedAt;
    if (coin()) locationId = pick(texts);
    if (coin()) recordedAt = pick(texts);

    const auto text =
        LocationUtils::getMQTTString(location, activity, manual, speed, locationId, recordedAt);
    // Both calls read the clock for an absent recorded_at, so the comparison holds only while the
    // clock stays put between them.
    const auto expected =
        documentMessage(location, activity, manual, speed, locationId, recordedAt);
    EXPECT_EQ(withoutFreshId(text), withoutFreshId(expected));
    // The same through a text that held a longer message before.
    std::string reused(5'000, 'x');
    // Must replace the whole 5,000-character buffer and report success exactly when getMQTTString
    // gave text. On refusal, it must leave the buffer empty.
    EXPECT_EQ(LocationUtils::writeMQTTString(reused, location, activity, manual, speed, locationId,
                                             recordedAt),
              text.has_value());
    EXPECT_EQ(withoutFreshId(text ? reused : std::optional<std::string>()), withoutFreshId(text));
    if (!text) {
      EXPECT_TRUE(reused.empty());
    }
    (text ? written : refused) += 1;
  }
  // Both outcomes were met often.
  EXPECT_GT(written, 100);
  // Together with the bound above, this makes sure both the written and the refused paths were
  // exercised many times.
  EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace tarvolin
