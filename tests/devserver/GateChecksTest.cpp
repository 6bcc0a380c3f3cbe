// What the gate reads from a client before anything reaches the broker: the upgrade request,
// WebSocket frames, the authorizer's header fields and the CONNECT's credentials.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devserver/AuthorizerGate.hpp"
#include "devserver/WebSocket.hpp"
#include "peers/MqttWire.hpp"
#include "platform/network/Sha512.hpp"

namespace tarvolin::testing {
namespace {

using devserver::FrameRead;
using devserver::WsOpcode;
using peers::ConnackCode;

// A frame as a client writes it: masked unless told otherwise.
std::string clientFrame(std::uint8_t first, std::string_view payload, bool masked = true) {
  // The first byte is written exactly as given, so cases can set reserved bits, a non-final
  // fragment or any opcode.
  std::string frame(1, static_cast<char>(first));
  const std::uint8_t maskBit = masked ? 0x80 : 0;
  // Under 126 the length fits in the second byte, up to 0xffff it is 126 followed by two bytes,
  // and beyond that it is 127 followed by eight; the mask bit shares the second byte.
  if (payload.size() < 126) {
    // E.g. an 8-byte masked payload gives 0x80 | 8 = 0x88.
    frame += static_cast<char>(maskBit | payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(maskBit | 126);
    // Most significant byte first: 300 gives 0x01 then 0x2c.
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(maskBit | 127);
    // Eight bytes, most significant first: 70000 gives 00 00 00 00 00 01 11 70.
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff);
    }
  }
  // A fixed mask keeps frames repeatable; each payload byte is XORed with mask[i % 4].
  const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
  if (masked) frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
  }
  return frame;
}

TEST(GateChecksTest, ClientFramesAreUnmaskedWholeAndCheckedBeforeTheyCount) {
  // small is 8 bytes, medium 300 and large 70000, one size for each of the three length encodings.
  const std::string small("\x10\x0c\x00\x04MQTT", 8);
  const std::string medium(300, 'm');
  const std::string large(70000, 'l');
  struct Case {
    const char* name;
    std::string bytes;
    FrameRead expected;
    WsOpcode opcode = WsOpcode::Binary;
    std::string payload = {};
  };
  // Only Frame cases name an opcode and payload; the others keep the defaults and are judged by
  // outcome alone. The medium frame's header is 2 + 2 + 4 = 8 bytes, so its first 3 bytes stop
  // inside the length; the small frame is 2 + 4 + 8 = 14 bytes, so its first 8 hold just 2 payload
  // bytes.
  const std::vector<Case> cases = {
      {"binary", clientFrame(0x82, small), FrameRead::Frame, WsOpcode::Binary, small},
      {"16-bit length", clientFrame(0x82, medium), FrameRead::Frame, WsOpcode::Binary, medium},
      {"64-bit length", clientFrame(0x82, large), FrameRead::Frame, WsOpcode::Binary, large},
      {"ping", clientFrame(0x89, "hi"), FrameRead::Frame, WsOpcode::Ping, "hi"},
      {"first fragment", clientFrame(0x02, "ab"), FrameRead::Frame, WsOpcode::Binary, "ab"},
      {"half a header", clientFrame(0x82, medium).substr(0, 3), FrameRead::NeedMore},
      {"half a payload", clientFrame(0x82, small).substr(0, 8), FrameRead::NeedMore},
      {"not masked", clientFrame(0x82, small, false), FrameRead::Malformed},
      {"reserved bit", clientFrame(0xc2, small), FrameRead::Malformed},
      {"unknown opcode", clientFrame(0x83, small), FrameRead::Malformed},
      {"fragmented ping", clientFrame(0x09, "x"), FrameRead::Malformed},
      {"long close", clientFrame(0x88, medium), FrameRead::Malformed},
      {"over the limit", clientFrame(0x82, std::string(100001, 'x')), FrameRead::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes follow the frame: a read must take exactly one frame and leave "rest", and NeedMore
    // must leave the buffer as it was.
    std::string buffer = c.bytes + "rest";
    devserver::WebSocketFrame frame;
    // With a limit of 100000 bytes, the 70000-byte payload passes and the 100001-byte one is
    // TooLarge.
    const auto read = devserver::takeClientFrame(buffer, frame, 100000);
    EXPECT_EQ(read, c.expected);
    if (read == FrameRead::Frame) {
      EXPECT_EQ(frame.opcode, c.opcode);
      EXPECT_EQ(frame.payload, c.payload);
      EXPECT_EQ(buffer, "rest");
    } else if (read == FrameRead::NeedMore) {
      EXPECT_EQ(buffer, c.bytes + "rest");
    }
  }
}

// Server frames are final binary frames, never masked, with the shortest length field: a 2-byte
// header below 126 bytes, 4 up to 65535 and 10 beyond, e.g. a 126-byte payload gives a 130-byte
// frame.
TEST(GateChecksTest, ServerFramesCarryTheirLengthUnmasked) {
  for (const std::size_t size : {0u, 125u, 126u, 65535u, 65536u}) {
    SCOPED_TRACE(size);
    const std::string payload(size, 'p');
    const std::string frame = devserver::serverFrame(WsOpcode::Binary, payload);
    const std::size_t header = size < 126 ? 2 : size <= 0xffff ? 4 : 10;
    ASSERT_EQ(frame.size(), header + size);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x82);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[1]) & 0x80, 0);
    EXPECT_EQ(frame.substr(header), payload);
  }
}

TEST(GateChecksTest, AnUpgradeNeedsTheWebSocketFieldsAndTheAuthorizersValues) {
  // The key and answer of RFC 6455's own example.
  EXPECT_EQ(devserver::webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  // The cases rely on the first four values: the authorizer name, the token key name, the token
  // value and the signature.
  const devserver::GateSettings settings{"auth-name", "Token-Key", "quilt", "c2ln+/==", "salt",
                                         0,           "",          "",      {}};
  const std::string upgrade =
      "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: mqtt\r\n";
  // The header names differ in letter case from the settings, and the signature has an extra
  // leading space; the admitted cases show that both are tolerated.
  const std::string authorizer =
      "x-amz-customauthorizer-name: auth-name\r\ntoken-key: quilt\r\n"
      "X-Amz-CustomAuthorizer-Signature:  c2ln+/==\r\n";
  struct Case {
    const char* name;
    std::string head;
    bool upgrade;
    bool admitted;
  };
  // The two checks are independent: requests that are no upgrade still pass the authorizer when
  // its values are right, and upgrades with wrong authorizer values fail it.
  const std::vector<Case> cases = {
      {"all there", upgrade + authorizer, true, true},
      {"keep-alive and upgrade",
       "GET /mqtt HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, "
       "Upgrade\r\nSec-WebSocket-Key: a2V5\r\nSec-WebSocket-Version: 13\r\n" +
           authorizer,
       true, true},
      {"no authorizer", upgrade, true, false},
      {"other name",
       upgrade + "x-amz-customauthorizer-name: auth\r\ntoken-key: "
                 "quilt\r\nx-amz-customauthorizer-signature: c2ln+/==\r\n",
       true, false},
      {"other token",
       upgrade + "x-amz-customauthorizer-name: auth-name\r\ntoken-key: "
                 "quilts\r\nx-amz-customauthorizer-signature: c2ln+/==\r\n",
       true, false},
      {"other signature",
       upgrade + "x-amz-customauthorizer-name: auth-name\r\ntoken-key: "
                 "quilt\r\nx-amz-customauthorizer-signature: c2ln+/=\r\n",
       true, false},
      {"no key",
       "GET /mqtt HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
       "13\r\n" +
           authorizer,
       false, true},
      {"version 8",
       "GET /mqtt HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
       "a2V5\r\nSec-WebSocket-Version: 8\r\n" +
           authorizer,
       false, true},
      {"POST",
       "POST /mqtt HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
       "a2V5\r\nSec-WebSocket-Version: 13\r\n" +
           authorizer,
       false, true},
      {"plain HTTP", "GET /v3/user/ HTTP/1.1\r\nHost: x\r\n" + authorizer, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string head = c.head;
    // Each head ends with CRLF; dropping those two bytes hands the parser the head as it stands
    // before the blank line.
    head.resize(head.size() - 2);  // without the line break before the blank line
    const auto request = devserver::parseUpgradeRequest(head);
    ASSERT_TRUE(request);
    EXPECT_EQ(devserver::isWebSocketUpgrade(*request), c.upgrade);
    EXPECT_EQ(devserver::authorizerAccepts(*request, settings), c.admitted);
  }
  // Empty input, a request line alone, a field line without a colon and bare line breaks must all
  // fail to parse.
  for (const char* junk : {"", "GET", "GET /mqtt HTTP/1.1\r\nno colon here", "\r\n\r\n"}) {
    SCOPED_TRACE(junk);
    EXPECT_FALSE(devserver::parseUpgradeRequest(junk));
  }
}

// A CONNECT as an MQTT 3.1.1 client writes it.
std::string connectBody(const std::string& clientId, const std::optional<std::string>& user,
                        const std::optional<std::string>& password, std::uint8_t level = 4,
                        const std::string& protocol = "MQTT") {
  // Protocol name, level, then flags with clean session (0x02) plus 0x80 for a user name and 0x40
  // for a password, a 60-second keep-alive, the client id, and whichever credentials are present,
  // in payload order.
  std::string body;
  peers::putMqttString(body, protocol);
  body += static_cast<char>(level);
  body += static_cast<char>(0x02 | (user ? 0x80 : 0) | (password ? 0x40 : 0));
  body += std::string("\x00\x3c", 2);
  peers::putMqttString(body, clientId);
  if (user) peers::putMqttString(body, *user);
  if (password) peers::putMqttString(body, *password);
  return body;
}

TEST(GateChecksTest, ACONNECTPassesOnlyWithTheDigestOfItsOwnUserIdTimeStampAndTheSalt) {
  const std::string salt = "0123456789abcdefABCDEF0123456789";
  const std::string device = "_7A0E3F50-8D2B-4C1A-9F33-2B9E4D1C0A77";
  // The password the gate expects is the SHA-512 hex of the user id, then the time stamp, then the
  // salt.
  const auto digest = [&](const std::string& text) { return platform::sha512Hex(text + salt); };
  // The backend's clock, and a time stamp the library made a moment before.
  const std::chrono::system_clock::time_point now{std::chrono::milliseconds(1767225600250)};
  const std::string stamp = "1767225599.5";
  struct Case {
    const char* name;
    std::string body;
    ConnackCode expected;
    std::string reason;
  };
  const std::string bad = "bad user name or password";
  // An underscore inside the user id is kept: "a_b" followed by the device is checked against a
  // digest of "a_b". A client id with no '_', or with nothing before the device, is rejected as an
  // identifier, not as a password.
  const std::vector<Case> cases = {
      {"admitted", connectBody("U1" + device, "sdk_" + stamp, digest("U1" + stamp)),
       ConnackCode::Accepted, ""},
      {"user id with '_'", connectBody("a_b" + device, "sdk_" + stamp, digest("a_b" + stamp)),
       ConnackCode::Accepted, ""},
      {"3.1", connectBody("U1" + device, "sdk_" + stamp, digest("U1" + stamp), 3, "MQIsdp"),
       ConnackCode::Accepted, ""},
      {"another user's password", connectBody("U2" + device, "sdk_" + stamp, digest("U1" + stamp)),
       ConnackCode::BadUserNameOrPassword, bad},
      {"another time stamp", connectBody("U1" + device, "sdk_1767225598.5", digest("U1" + stamp)),
       ConnackCode::BadUserNameOrPassword, bad},
      {"upper-case digest",
       connectBody("U1" + device, "sdk_" + stamp, "A" + digest("U1" + stamp).substr(1)),
       ConnackCode::BadUserNameOrPassword, bad},
      {"no password", connectBody("U1" + device, "sdk_" + stamp, std::nullopt),
       ConnackCode::BadUserNameOrPassword, bad},
      {"no user name", connectBody("U1" + device, std::nullopt, digest("U1" + stamp)),
       ConnackCode::BadUserNameOrPassword, bad},
      {"user name without sdk_", connectBody("U1" + device, stamp, digest("U1" + stamp)),
       ConnackCode::BadUserNameOrPassword, bad},
      {"client id without '_'", connectBody("U1", "sdk_" + stamp, digest(stamp)),
       ConnackCode::IdentifierRejected, "client id is not <user id>_<device>"},
      {"empty user id", connectBody(device, "sdk_" + stamp, digest(stamp)),
       ConnackCode::IdentifierRejected, "client id is not <user id>_<device>"},
      {"MQTT 5", connectBody("U1" + device, "sdk_" + stamp, digest("U1" + stamp), 5),
       ConnackCode::UnacceptableProtocol, "unacceptable protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connect = peers::parseMqttConnect(c.body);
    ASSERT_TRUE(connect);
    // now is passed in, so the time check does not depend on the machine's clock.
    const auto verdict = devserver::checkConnect(*connect, salt, now);
    EXPECT_EQ(verdict.code, c.expected);
    EXPECT_EQ(verdict.reason, c.reason);
  }
  // Cut anywhere, a CONNECT does not read.
  const std::string whole = cases.front().body;
  // Every prefix, from 0 bytes up to one byte short of the whole, must fail to parse.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(peers::parseMqttConnect(whole.substr(0, size))) << size;
  }
}

TEST(GateChecksTest, AnAdmittedCONNECTGoesOnWithTheGatesCredentialsInPlaceOfTheClients) {
  // With a will, and without any credentials of its own.
  std::string withWill;
  peers::putMqttString(withWill, "MQTT");
  withWill += std::string("\x04\x2e\x00\x3c", 4);  // will (QoS 1, retained), clean session
  peers::putMqttString(withWill, "U1_D1");
  peers::putMqttString(withWill, "last/words");
  peers::putMqttString(withWill, "gone");
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"the library's", connectBody("U1_D1", "sdk_1.0", "digest")},
      {"with a will", withWill},
      {"user name only", connectBody("U1_D1", "sdk_1.0", std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = peers::parseMqttConnect(c.body);
    ASSERT_TRUE(before);
    // Puts the given credentials in place of the body's own, adding them where the body had none.
    const auto replaced = peers::withMqttCredentials(c.body, "backend", "secret");
    ASSERT_TRUE(replaced);
    const auto after = peers::parseMqttConnect(*replaced);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->username, "backend");
    EXPECT_EQ(after->password, "secret");
    EXPECT_EQ(after->clientId, before->clientId);
    EXPECT_EQ(after->keepAlive, before->keepAlive);
    // Masking with 0x3f drops the user name and password bits, the only flags the swap may change.
    EXPECT_EQ(after->flags & 0x3f, before->flags & 0x3f);
    // Everything up to the credentials is the client's own, byte for byte.
    const std::size_t kept = c.body.size() - (before->username ? 2 + before->username->size() : 0) -
                             (before->password ? 2 + before->password->size() : 0);
    // Byte 7 is the flags byte, after the 6-byte protocol name field and the level byte, so it is
    // left out of the comparison.
    EXPECT_EQ(replaced->substr(0, 7) + replaced->substr(8, kept - 8),
              c.body.substr(0, 7) + c.body.substr(8, kept - 8));
  }
  // A body cut inside the protocol name gives no result.
  EXPECT_FALSE(peers::withMqttCredentials(std::string("\x00\x04MQ", 4), "backend", "secret"));
}

TEST(GateChecksTest, ACONNECTWhoseTimeStampIsMoreThanTenMinutesFromTheClockIsRefused) {
  const std::string salt = "0123456789abcdefABCDEF0123456789";
  // now is exactly 1767225600 s, and the window reaches 600 s either way, inclusive: 1767225000.0
  // passes, while 1767224999.9 and 1767226200.1 are each 0.1 s outside it.
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1767225600)};
  const std::string stale =
      "the user name's time stamp is more than 10 minutes from the backend's clock";
  const std::string none = "the user name holds no time stamp";
  // Text that is not a plain finite number, including exponent notation, nan, inf and a trailing
  // space, counts as no time stamp rather than a stale one.
  const struct {
    std::string stamp;
    std::string reason;  // empty: admitted
  } cases
      [] =
          {
              {"1767225600.0", ""},    {"1767225000.5", ""},  // 9 min 59.5 s before
              {"1767226199.0", ""},  // 9 min 59 s after: a device clock a little ahead
              {"1767225000.0", ""},  // exactly 10 min before
              {"1767224999.9", stale}, {"1767226200.1", stale},
              {"1767139200.0", stale},  // a day old: a CONNECT captured yesterday
              {"0.0", stale},          {"-1767225600.0", stale},
              {"1e300", none},         {"nan", none},
              {"inf", none},           {"1767225600.0 ", none},
              {"soon", none},
          };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    // The digest is made from the same stamp and salt, so only the time check can refuse.
    const auto connect = peers::parseMqttConnect(
        connectBody("U1_D1", "sdk_" + c.stamp, platform::sha512Hex("U1" + c.stamp + salt)));
    ASSERT_TRUE(connect);
    const auto verdict = devserver::checkConnect(*connect, salt, now);
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(verdict.code,
              c.reason.empty() ? ConnackCode::Accepted : ConnackCode::BadUserNameOrPassword);
  }
}

}  // namespace
}  // namespace tarvolin::testing
