// A subscriber on a broker's plain listener that keeps every message on the own-positions topic
// of user U1 (account A1, project P1), and the location id of every location message among
// them, in arrival order. It subscribes with QoS 1 when made; a broker that goes away ends its
// session for good, so a restarted broker needs a new one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/storage/JsonText.hpp"
#include "support/Inbox.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {

inline constexpr char kOwnPositions[] = "locations/A1/P1/U1";

class Receiver {
 public:
  explicit Receiver(int port) : client_(port, "receiver") {
    ready_ = client_.connect() &&
             client_.subscribe(kOwnPositions, 1, [this](const auto&, const auto& text) {
               texts.push(text);
               const auto message = platform::parseJsonObject(text);
               if (message && message->contains("latitude")) {
                 ids.push(message->value("location_id", std::string()));
               }
             });
    EXPECT_TRUE(ready_);
  }
  /// True once it was subscribed.
  bool ready() const { return ready_; }

  Inbox<std::string> ids;
  Inbox<std::string> texts;

 private:
  bool ready_ = false;
  TestMqttClient client_;  // last: it goes first, so no message outlives the inboxes
};

}  // namespace tarvolin::testing
