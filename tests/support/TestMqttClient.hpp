// A plain MQTT 3.1.1 client for test peers (see peers/MqttPeer.hpp): it shares nothing with the
// MQTT library under test and may subscribe wildcard filters.
#pragma once

#include "peers/MqttPeer.hpp"

namespace tarvolin::testing {

using TestMqttClient = peers::MqttPeer;

}  // namespace tarvolin::testing
