// What clients other than the library send the development backend: requests that are not
// what an endpoint reads, and connections to the gate that are not a session it admits. Each
// gets a clear refusal, and the backend goes on serving.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include "devserver/DevServerFixture.hpp"
#include "devserver/GateClient.hpp"
#include "devserver/WebSocket.hpp"
#include "peers/MqttPeer.hpp"
#include "peers/MqttWire.hpp"

namespace tarvolin::testing {
namespace {

using nlohmann::json;

// Fixture whose helpers all reach the server the fixture started: REST calls through httplib on
// its rest port, and raw bytes on its broker port, where the gate answers.
class DevServerPeersTest : public DevServerFixture {
 protected:
  // Returns a new client on every call, so no case reuses another case's connection.
  httplib::Client rest() const { return httplib::Client("127.0.0.1", server->restPort()); }

  // Asks the token endpoint for an SDK token with the development publish key; a failed request or
  // any status other than 200 gives an empty string, which the first test's 64-character check
  // then rejects.
  std::string issueToken() {
    auto answer =
        rest().Post("/v3/user/token/", R"({"publish_key":"pk_dev_local"})", "application/json");
    if (!answer || answer->status != 200) return {};
    return json::parse(answer->body)["data"]["sdk_token"].get<std::string>();
  }

  // What the gate answers the bytes with, until it closes the connection.
  std::string askGate(const std::string& bytes) const {
    // A raw TCP socket lets the test send bytes that no HTTP or MQTT client would write.
    const int fd = peers::connectLoopback(server->brokerPort());
    // This text is no answer the gate could start with, so the caller's prefix check fails and
    // shows it.
    if (fd < 0) return "no connection";
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    // Reads until recv returns 0 because the gate closed, or a negative value on error, so the
    // answer holds everything the gate wrote before hanging up.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;) {
      answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }
};

// Each request that is unauthorized or malformed must come back as the error envelope, with its
// status repeated in code and in error.ErrorCode. Afterwards the created user must read back
// unchanged, and the token must appear in no log line.
TEST_F(DevServerPeersTest, EveryRequestGetsAnEnvelopeAndNothingSentChangesWhatTheBackendDoes) {
  const std::string token = issueToken();
  ASSERT_EQ(token.size(), 64u);
  const httplib::Headers signedIn = {{"Authorization", "token " + token}};
  // The model holds escaped quotes, so the read-back checks that they survive the round trip.
  auto created = rest().Post("/v3/user/", signedIn, R"({"device_uuid":"D1","model":"Pixel \"8\""})",
                             "application/json");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const json user = json::parse(created->body)["data"];
  const std::string userId = user["user_id"];
  EXPECT_EQ(user["model"], "Pixel \"8\"");

  // 5000 opening brackets, then 5000 closing ones: well-formed JSON whose only oddity is its
  // depth, which the sync endpoint must refuse with 400.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    bool withToken;
    std::string body;
    int status;
  };
  // Cases marked withToken carry the issued token, so their refusals come from the request itself
  // and not from authorization; the two 401 cases send no token from the table.
  const std::vector<Case> cases = {
      {"no token", "GET", "/v3/user/?user_id=" + userId, false, "", 401},
      {"a token never issued", "GET", "/v3/user/?user_id=" + userId, false, "", 401},
      {"unknown path", "GET", "/v3/nothing/", true, "", 404},
      {"wrong method", "GET", "/v3/trips/", true, "", 404},
      {"not JSON", "POST", "/v3/user/", true, "{", 400},
      {"invalid UTF-8", "POST", "/v3/user/", true, "{\"device_uuid\":\"D\xff\"}", 400},
      {"an array for an object", "POST", "/v3/user/logout/", true, "[]", 400},
      {"nested too deep", "POST", "/v3/trips/v2/sync/", true, deep, 400},
      {"user id of the wrong kind", "POST", "/v3/user/", true, R"({"user_id":7})", 400},
      {"quoted user id", "GET", "/v3/user/?user_id=x%27%20OR%20%271%27%3D%271", true, "", 404},
      {"trip id with a slash", "GET", "/v3/trips/v2/get/a%2Fb/", true, "", 404},
      {"empty trip id", "GET", "/v3/trips/v2/summary//", true, "", 404},
      {"another user's trips", "GET", "/v3/trips/active/v2/nobody/", true, "", 404},
      {"trip of nobody", "POST", "/v3/trips/", true,
       R"({"trip_id":"t","user_id":"u","start":true})", 404},
      {"records not a list", "POST", "/v3/location/", true, R"({"latitude":1})", 400},
      {"a record not an object", "POST", "/v3/location/", true, R"([{"a":1},2])", 400},
      {"negative count", "POST", "/v3/location/update/", true,
       R"({"type":"location_tracker","started_at":"a","ended_at":"b","count":-1})", 400},
      {"sync without a trip id", "POST", "/v3/trips/v2/sync/", true,
       R"({"user_id":")" + userId + R"("})", 400},
      {"trip for an unknown user", "POST", "/v3/trips/v2/create/", true, R"({"user_id":"u"})", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (c.withToken) headers = signedIn;
    // Matched by name: this swaps the empty headers for a token the server never issued, so the
    // two 401 cases differ only in this header.
    if (std::string(c.name) == "a token never issued") headers = {{"Authorization", "token x"}};
    auto client = rest();
    // Only GET and POST occur in the table; any method other than GET is sent as a POST with the
    // case's body.
    auto answer = std::string(c.method) == "GET"
                      ? client.Get(c.path, headers)
                      : client.Post(c.path, headers, c.body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    // The third argument turns off exceptions, so a body that is not JSON becomes a discarded
    // value and fails the object check instead of aborting the test.
    const auto body = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer->body;
    EXPECT_EQ(body["code"], c.status);
    EXPECT_EQ(body["status"], false);
    // The error code is KX followed by the status, e.g. KX404 for the unknown path.
    EXPECT_EQ(body["error"]["ErrorCode"], "KX" + std::to_string(c.status));
  }
  // Still serving, and the user is as it was.
  auto fetched = rest().Get("/v3/user/?user_id=" + userId, signedIn);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  // Compared as whole JSON, so any field that a refused request altered would show up here.
  EXPECT_EQ(json::parse(fetched->body)["data"], user);
  for (const auto& line : log.items()) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

// Each case sends one burst of bytes to the gate and reads until the gate closes. The answer must
// start with the expected HTTP status line and, where a log line is given, a matching line must
// have been logged.
TEST_F(DevServerPeersTest, TheGateRefusesWhatIsNotAnAdmittedSessionAndKeepsServing) {
  const auto values = server->deploymentValues();
  const std::string upgrade =
      "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  // Built from the deployment's own authorizer values and ending with the blank line that closes
  // the request head; upgrade ends without that blank line, so each case appends either this block
  // or a bare CRLF.
  const std::string authorizer =
      "x-amz-customauthorizer-name: " + values.at("authorizerName") + "\r\n" +
      values.at("tokenKeyName") + ": " + values.at("tokenValue") + "\r\n" +
      "x-amz-customauthorizer-signature: " + values.at("tokenSignature") + "\r\n\r\n";
  // Signed with a salt other than the deployment's, so its password digest cannot match.
  const std::string connect = libraryConnect("U1_D1", "1.0", "not-the-salt");
  // A CONNECT made right, with the backend's salt, an hour ago: captured and sent again.
  const std::string captured =
      libraryConnect("U1_D1", timeStampAgo(std::chrono::hours(1)), values.at("passwordSalt"));
  // The refusal a client should see after the 101: a CONNACK with bad user name or password,
  // wrapped in an unmasked binary server frame.
  const std::string refused = devserver::serverFrame(
      devserver::WsOpcode::Binary, peers::mqttConnack(peers::ConnackCode::BadUserNameOrPassword));

  struct Case {
    const char* name;
    std::string bytes;
    std::string answerStart;
    std::string logLine;
  };
  // A case with an empty log line only checks the 101 status line, as for the unmasked frame.
  const std::vector<Case> cases = {
      {"plain HTTP", "GET /v3/user/ HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400",
       "not a WebSocket upgrade"},
      {"no authorizer", upgrade + "\r\n", "HTTP/1.1 401", "does not match"},
      {"not even HTTP", std::string("\x16\x03\x01\x00\xff\r\n\r\n", 9), "HTTP/1.1 400",
       "not a WebSocket upgrade"},
      {"a frame not masked", upgrade + authorizer + "\x82\x02\x10\x00", "HTTP/1.1 101", ""},
      {"a PUBLISH first", upgrade + authorizer + maskedFrame(std::string("\x30\x03\x00\x01t", 5)),
       "HTTP/1.1 101", "did not begin with a CONNECT"},
      {"another salt", upgrade + authorizer + maskedFrame(peers::mqttPacket(0x10, connect)),
       "HTTP/1.1 101", "refused U1_D1: bad user name or password"},
      {"captured", upgrade + authorizer + maskedFrame(peers::mqttPacket(0x10, captured)),
       "HTTP/1.1 101",
       "refused U1_D1: the user name's time stamp is more than 10 minutes from the backend's "
       "clock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = askGate(c.bytes);
    EXPECT_EQ(answer.substr(0, c.answerStart.size()), c.answerStart) << answer;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logged(c.logLine));
    }
    // Only the two CONNECTs that reach the credential check must also carry the refusal frame
    // after the handshake.
    if (std::string(c.name) == "another salt" || std::string(c.name) == "captured") {
      EXPECT_NE(answer.find(refused), std::string::npos);
    }
  }
  // No case may be admitted, and the token signature sent in the headers must appear in no log
  // line.
  for (const auto& line : log.items()) {
    EXPECT_EQ(line.find("admitted"), std::string::npos) << line;
    EXPECT_EQ(line.find(values.at("tokenSignature")), std::string::npos) << line;
  }
}

// Stops the server and starts a new one from the same config; the generated secrets must be
// unchanged, and the user and token made before the restart must still work.
TEST_F(DevServerPeersTest, SecretsUsersAndTokensOutliveARestartOnTheSameState) {
  const std::string token = issueToken();
  auto created = rest().Post("/v3/user/", {{"Authorization", "token " + token}},
                             R"({"device_uuid":"D1"})", "application/json");
  ASSERT_TRUE(created && created->status == 201);
  const std::string userId = json::parse(created->body)["data"]["user_id"];
  const auto before = server->deploymentValues();
  server->stop();
  // The old broker port must refuse connections once stop returns, so the replacement started next
  // is the only server answering.
  EXPECT_FALSE(acceptsConnections(std::stoi(before.at("brokerTcpPort"))));

  // Built from the same config as the stopped server, so it reads again whatever state that config
  // names.
  server = std::make_unique<devserver::DevServer>(config, nullptr);
  std::string error;
  ASSERT_TRUE(server->start(error)) << error;
  const auto after = server->deploymentValues();
  for (const char* key :
       {"tokenSignature", "passwordSalt", "testPasswordSalt", "observerPassword"}) {
    EXPECT_EQ(after.at(key), before.at(key)) << key;
  }
  // Besides matching, the values keep their expected lengths: 344 characters for the signature and
  // 32 for the salt.
  EXPECT_EQ(after.at("tokenSignature").size(), 344u);
  EXPECT_EQ(after.at("passwordSalt").size(), 32u);
  auto fetched = rest().Get("/v3/user/?user_id=" + userId, {{"Authorization", "token " + token}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
}

// Plain MQTT on the broker's own port: only the deployment's observer user name with its exact
// password may connect.
TEST_F(DevServerPeersTest, TheBrokersPlainListenerAdmitsObserversOnlyWithTheDeploymentsPassword) {
  const auto values = server->deploymentValues();
  const std::string user = values.at("observerUserName");
  const std::string password = values.at("observerPassword");
  EXPECT_EQ(password.size(), 32u);
  const struct {
    const char* name;
    peers::MqttPeer::Options options;
    bool admitted;
  } cases[] = {
      {"anonymous", {}, false},
      {"another password", {.userName = user, .password = password + "x"}, false},
      {"the password of another user", {.userName = "backend", .password = password}, false},
      {"a user of the library", {.userName = "sdk_1.0", .password = password}, false},
      {"the observer", {.userName = user, .password = password}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client id is "stranger-" plus the first letter of the case name, so three cases share
    // "stranger-a"; each peer goes out of scope at the end of its iteration.
    peers::MqttPeer peer(server->mqttPort(), std::string("stranger-") + c.name[0], c.options);
    EXPECT_EQ(peer.connect(), c.admitted);
    // Only the admitted case goes on to subscribe and publish.
    if (!c.admitted) continue;
    // Admitted, it reads what the library's users publish through the gate.
    Inbox<std::string> seen;
    // A QoS 1 subscription to every locations topic; the callback keeps only the topic.
    ASSERT_TRUE(peer.subscribe(
        "locations/#", 1, [&](const std::string& topic, const std::string&) { seen.push(topic); }));
    // Published by the observer itself on a topic shaped like a user's location topic; one
    // delivery must arrive within the wait.
    ASSERT_TRUE(peer.publish("locations/a/p/U1", "{}"));
    EXPECT_TRUE(seen.waitForSize(1));
  }
}

class ShadowAnswersTest : public DevServerPeersTest {
 protected:
  // The only change from the parent fixture; the account shadows below expect location_tracking
  // false because of it.
  void adjust(devserver::DevServerConfig& c) override { c.shadowLocationTracking = false; }
};

TEST_F(ShadowAnswersTest, AccountAndUserShadowsAreAnsweredInBothEnvironments) {
  auto created = rest().Post("/v3/user/", {{"Authorization", "token " + issueToken()}},
                             R"({"device_uuid":"D1"})", "application/json");
  ASSERT_TRUE(created && created->status == 201);
  const std::string userId = json::parse(created->body)["data"]["user_id"];
  // Set directly in the store, so the user shadow must report the stored value, false, and not a
  // default.
  ASSERT_TRUE(server->store().updateUser(userId, {{"trips_events", false}}));

  Inbox<std::pair<std::string, std::string>> answers;
  peers::MqttPeer peer(server->mqttPort(), "shadow-reader", observer());
  ASSERT_TRUE(peer.connect());
  ASSERT_TRUE(peer.subscribe("$aws/things/+/shadow/get/accepted", 0,
                             [&](const std::string& topic, const std::string& document) {
                               answers.push({topic, document});
                             }));
  const json account = {
      {"state", {{"desired", {{"location_tracking", false}, {"pub/sub", true}}}}}};
  json user = {{"state",
                {{"desired",
                  {{"event_listener", true},
                   {"geofence_events", true},
                   {"location_events", true},
                   {"location_listener", true},
                   {"nearby_events", true},
                   {"trips_events", false},
                   {"is_deleted", false}}}}}};
  const json nothing = {{"state", {{"desired", json::object()}}}};
  // The plain names and their test_ forms must give the same document; an unknown account or user
  // gets an empty desired state and still an accepted answer.
  const std::vector<std::pair<std::string, json>> cases = {
      {"account_devaccount", account}, {"test_account_devaccount", account},
      {"user_" + userId, user},        {"test_user_" + userId, user},
      {"account_another", nothing},    {"user_nobody", nothing},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [thing, expected] = cases[i];
    SCOPED_TRACE(thing);
    // An empty payload at QoS 1 on the thing's get topic.
    ASSERT_TRUE(peer.publish("$aws/things/" + thing + "/shadow/get", "", 1));
    // Answers accumulate, so case i waits for i + 1 answers and reads its own at index i; an
    // answer out of order fails the topic check.
    ASSERT_TRUE(answers.waitForSize(i + 1));
    const auto [topic, document] = answers.items()[i];
    EXPECT_EQ(topic, "$aws/things/" + thing + "/shadow/get/accepted");
    EXPECT_EQ(json::parse(document), expected);
  }
}

}  // namespace
}  // namespace tarvolin::testing
