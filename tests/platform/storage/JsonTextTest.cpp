#include <gtest/gtest.h>

#include <string>

#include "platform/storage/JsonText.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin::platform {
namespace {

// `levels` arrays, one inside the other, around `inner`.
std::string nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonText, NothingNestedBeyondTheLimitIsBuilt) {
  // An events message nested about 130 KB deep: small enough for the broker, deep enough to
  // overflow the stack of any recursive printer or reader.
  const std::string hostileEvent =
      R"({"events":[{"event_type":"a","location":)" + nested(65000) + "}]}";
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"at the limit", nested(kJsonNestingLimit), true},
      {"one level beyond", nested(kJsonNestingLimit + 1), false},
      {"hostile event", hostileEvent, false},
      {"brackets inside texts do not count", R"({"a":")" + nested(200) + R"("})", true},
      {"an escaped quote does not end the text", R"({"a":"\")" + std::string(200, '[') + R"(\\"})",
       true},
      {"not JSON", "{\"a\":", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseJson(c.text).has_value(), c.read) << c.name;
  }
  EXPECT_TRUE(parseJson(nested(3), 3));
  EXPECT_FALSE(parseJson(nested(4), 3));
}

TEST(JsonText, OnlyAnObjectCountsAsAnObject) {
  for (const char* text : {"[]", "\"a\"", "3", "null", "true"}) {
    EXPECT_TRUE(parseJson(text)) << text;
    EXPECT_FALSE(parseJsonObject(text)) << text;
  }
  const auto object = parseJsonObject(R"({"code":200})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->at("code"), 200);
}

// A settings value holds what the reader lets in, and its stored text reads back through the
// same reader: nothing accepted today is lost at the next start.
TEST(JsonText, SettingsValuesNestNoDeeperThanTheReaderReads) {
  const auto deepest = parseJson(nested(kJsonNestingLimit, "1"));
  ASSERT_TRUE(deepest);
  const auto value = fromPlainJson(*deepest);
  ASSERT_TRUE(value);
  EXPECT_EQ(toPlainJson(*value), *deepest);
  const std::string stored = value->toJson().dump();
  EXPECT_EQ(Value::fromJsonText(stored), value);

  // One level more is refused when the value is made, not dropped when it is read back.
  auto deeper = nlohmann::json::array();
  deeper.push_back(*deepest);
  EXPECT_FALSE(fromPlainJson(deeper));
  EXPECT_FALSE(toPlainJson(Value(Value::List{*value})));

  // Stored text nested beyond any stored value, however it was made, is refused whole.
  std::string hostile;
  for (int i = 0; i < 20000; ++i) hostile += R"({"list":[)";
  hostile += R"({"integer":1})";
  for (int i = 0; i < 20000; ++i) hostile += "]}";
  EXPECT_FALSE(Value::fromJsonText(hostile));
  auto document = nlohmann::json::parse(hostile, nullptr, false);  // a reader without a limit
  ASSERT_FALSE(document.is_discarded());
  EXPECT_FALSE(Value::fromJson(document));
}

}  // namespace
}  // namespace tarvolin::platform
