// What a client of the gate sends, written out by hand: masked WebSocket frames, and a CONNECT
// as the library makes it.
#pragma once

#include <chrono>
#include <string>

#include "peers/MqttWire.hpp"
#include "platform/network/Sha512.hpp"

namespace tarvolin::testing {

/// A binary frame as a client sends it (masked, with a zero mask that leaves the payload as it
/// is), for payloads of 126 to 65535 bytes.
inline std::string maskedFrame(const std::string& payload) {
  std::string frame = "\x82\xfe";  // masked, a 16-bit length follows
  frame += static_cast<char>(payload.size() >> 8);
  frame += static_cast<char>(payload.size() & 0xff);
  frame += std::string(4, '\0');
  return frame + payload;
}

/// A time stamp as the library puts it in its user name, for the moment `ago` before now.
inline std::string timeStampAgo(std::chrono::seconds ago) {
  const auto now = std::chrono::system_clock::now().time_since_epoch() - ago;
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + ".0";
}

/// The body of the CONNECT of the library's client `<user id>_<device>`, with the user name of
/// the time stamp and the password digest made with the salt.
inline std::string libraryConnect(const std::string& clientId, const std::string& stamp,
                                  const std::string& salt) {
  std::string body;
  peers::putMqttString(body, "MQTT");
  body += std::string("\x04\xc2\x00\x3c", 4);  // 3.1.1, user name, password, clean session
  peers::putMqttString(body, clientId);
  peers::putMqttString(body, "sdk_" + stamp);
  const std::string userId = clientId.substr(0, clientId.rfind('_'));
  peers::putMqttString(body, platform::sha512Hex(userId + stamp + salt));
  return body;
}

}  // namespace tarvolin::testing
