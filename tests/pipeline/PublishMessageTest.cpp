/*
 * Checks PublishMessage's JSON coding: the order of its keys, a round trip through encode, decode
 * and jsonString, decode failures that name the offending key, the conversions decode accepts, and
 * values encode cannot write. kKeys and sample() serve as expectations written out independently
 * of the record, and most tests walk kKeys key by key.
 */
#include "pipeline/PublishMessage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace tarvolin {
namespace {

using nlohmann::json;

// The keys in declaration order with their kinds, written out independently of the record.
enum class Kind { Text, Double, Int16, Bool };
// Each Kind chooses the blank value expected in RoundTrips and the set of wrong values tried in
// DecodeFailsNamingTheKey, so a key's kind here must match the field's type.
const std::vector<std::pair<std::string, Kind>> kKeys = {
    {"app_id", Kind::Text},
    {"activity", Kind::Text},
    {"altitude", Kind::Double},
    {"app_context", Kind::Text},
    {"battery_remaining", Kind::Int16},
    {"battery_saver", Kind::Bool},
    {"battery_status", Kind::Text},
    {"course", Kind::Double},
    {"device_manufacturer", Kind::Text},
    {"device_model", Kind::Text},
    {"gps_status", Kind::Bool},
    {"horizontal_accuracy", Kind::Double},
    {"latitude", Kind::Double},
    {"location_id", Kind::Text},
    {"location_permission", Kind::Bool},
    {"longitude", Kind::Double},
    {"network_status", Kind::Bool},
    {"os_version", Kind::Text},
    {"recorded_at", Kind::Text},
    {"speed", Kind::Double},
    {"tracking_mode", Kind::Text},
    {"tz_offset", Kind::Text},
    {"vertical_accuracy", Kind::Double},
    {"user_id", Kind::Text},
    {"location_events", Kind::Bool},
    {"geofence_events", Kind::Bool},
    {"trips_events", Kind::Bool},
    {"nearby_events", Kind::Bool},
    {"location_listener", Kind::Bool},
    {"event_listener", Kind::Bool},
};

// Speed 12.5 is not a whole number, so a round trip that cut doubles down to integers would fail
// the equality check.
PublishMessage sample() {
  return PublishMessage({
      .app_id = "app-1",
      .activity = "M",
      .altitude = 34.5,
      .app_context = "F",
      .battery_remaining = 58,
      .battery_saver = true,
      .battery_status = "charging",
      .course = 90.25,
      .device_manufacturer = "iPhone",
      .device_model = "iPhone 12 Pro Max",
      .gps_status = true,
      .horizontal_accuracy = 5,
      .latitude = 52.52,
      .location_id = "5f5e1000aaaaaa0000bbbbbb",
      .location_permission = false,
      .longitude = 13.405,
      .network_status = true,
      .os_version = "17.2",
      .recorded_at = "2026-01-01T00:00:00.000Z",
      .speed = 12.5,
      .tracking_mode = "active",
      .tz_offset = "+0530",
      .vertical_accuracy = 3,
      .user_id = "user-1",
      .location_events = true,
      .geofence_events = false,
      .trips_events = true,
      .nearby_events = false,
      .location_listener = true,
      .event_listener = false,
  });
}

TEST(PublishMessage, KeysInDeclarationOrder) {
  ASSERT_EQ(PublishMessage::CodingKeys.size(), kKeys.size());
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    EXPECT_EQ(PublishMessage::CodingKeys[i], kKeys[i].first) << i;
  }
}

TEST(PublishMessage, RoundTrips) {
  const auto message = sample();
  const auto encoded = message.encode();
  ASSERT_TRUE(encoded);
  // One key per field: 30, the size of kKeys.
  EXPECT_EQ(encoded->size(), 30u);
  EXPECT_EQ((*encoded)["battery_remaining"], 58);
  // A value of 58 stored as a float would still compare equal to 58, so this check catches
  // battery_remaining being written as a double.
  EXPECT_TRUE((*encoded)["battery_remaining"].is_number_integer());
  EXPECT_EQ(PublishMessage::decode(*encoded), message);

  const auto text = message.jsonString();
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  // Compact output has no space after a colon.
  EXPECT_EQ(text.find("\": "), std::string::npos);
  EXPECT_EQ(PublishMessage::decode(json::parse(text)), message);

  // Empty texts, false and zero are still written.
  const PublishMessage empty(PublishMessage::Fields{});
  const auto blank = empty.encode();
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->size(), 30u);
  // Text keys expect "", Bool keys expect false, and Double and Int16 keys expect 0, which
  // compares equal to 0.0.
  for (const auto& [key, kind] : kKeys) {
    const json expected = kind == Kind::Text   ? json("")
                          : kind == Kind::Bool ? json(false)
                                               : json(0);
    EXPECT_EQ((*blank)[key], expected) << key;
  }
  EXPECT_EQ(PublishMessage::decode(*blank), empty);
}

TEST(PublishMessage, DecodeFailsNamingTheKey) {
  const json good = *sample().encode();
  // Values of another kind than each field's.
  const std::map<Kind, std::vector<json>> wrong = {
      {Kind::Text, {1, true, json::array(), json::object()}},
      {Kind::Double, {"1.5", true, json::array()}},
      {Kind::Int16, {"58", true, 3.5, 40000, -32769, 32768u}},
      {Kind::Bool, {1, 0, "true"}},
  };
  // Each broken object starts from a fresh copy of good, so only one key is wrong at a time, and
  // the error must name that key both as its key and in quotes within the message.
  for (const auto& [key, kind] : kKeys) {
    std::vector<std::pair<std::string, json>> broken;
    json missing = good;
    missing.erase(key);
    broken.emplace_back("missing", missing);
    json null = good;
    null[key] = nullptr;
    broken.emplace_back("null", null);
    for (const auto& value : wrong.at(kind)) {
      json mistyped = good;
      mistyped[key] = value;
      broken.emplace_back(value.dump(), mistyped);
    }
    for (const auto& [what, object] : broken) {
      PublishMessage::DecodeError error;
      EXPECT_FALSE(PublishMessage::decode(object, &error)) << key << " " << what;
      EXPECT_EQ(error.key, key) << what;
      EXPECT_NE(error.message.find("\"" + key + "\""), std::string::npos) << error.message;
    }
  }

  for (const json& notObject : {json::array(), json("text"), json(nullptr), json(1)}) {
    // The key is preset to "x", so a failure on a non-object has to overwrite it with an empty
    // key.
    PublishMessage::DecodeError error{"x", ""};
    EXPECT_FALSE(PublishMessage::decode(notObject, &error)) << notObject.dump();
    EXPECT_EQ(error.key, "");
    EXPECT_FALSE(error.message.empty());
  }
  EXPECT_FALSE(PublishMessage::decode(json::object()));  // no error asked for
}

TEST(PublishMessage, DecodeAcceptsWhatFits) {
  const json good = *sample().encode();
  // Accepted are both int16 bounds, zero, the whole float 40.0 and an unsigned 100.
  const std::pair<json, std::int16_t> batteries[] = {
      {32767, 32767}, {-32768, -32768}, {0, 0}, {40.0, 40}, {100u, 100}};
  for (const auto& [value, expected] : batteries) {
    json object = good;
    object["battery_remaining"] = value;
    const auto message = PublishMessage::decode(object);
    ASSERT_TRUE(message) << value.dump();
    EXPECT_EQ(message->battery_remaining(), expected);
  }

  json object = good;
  // An integer is accepted where a double is expected and comes back as 12.0, and the unknown key
  // "extra" is ignored.
  object["speed"] = 12;  // an integer for a double
  object["extra"] = {{"ignored", true}};
  const auto message = PublishMessage::decode(object);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->speed(), 12.0);
  EXPECT_EQ(message->user_id(), "user-1");
}

TEST(PublishMessage, UnwritableValues) {
  // JSON has no representation for NaN or the infinities, so encode yields nothing and jsonString
  // yields an empty string.
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    auto fields = sample().fields();
    fields.latitude = bad;
    const PublishMessage message(fields);
    EXPECT_FALSE(message.encode());
    EXPECT_EQ(message.jsonString(), "");
  }

  // Text that is not valid UTF-8 is written with the bad bytes replaced.
  auto fields = sample().fields();
  fields.user_id = "user-\xff";
  const auto text = PublishMessage(fields).jsonString();
  // With exceptions off, a parse failure comes back as a discarded value instead of throwing; the
  // expected bytes EF BF BD are the UTF-8 encoding of U+FFFD, the replacement character.
  const auto parsed = json::parse(text, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << text;
  EXPECT_EQ(parsed["user_id"], "user-\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarvolin
