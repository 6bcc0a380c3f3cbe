/*
 * Builds the broker link's client id, user name and password from the stored user id, a time stamp
 * and the deployment's salt, and copies the account shadow's switches into the token store.
 */
#include "messaging/MQTTUtilis.hpp"

#include "foundation/TokenManager.hpp"
#include "messaging/AWSConstant.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/ShadowState.hpp"
#include "rest/AppUtilisRequests.hpp"

namespace tarvolin {

std::string MQTTUtilis::generate_client() {
  return TokenManager::getUserId() + "_" + AppUtilis::getUUID();
}

std::string MQTTUtilis::generate_username(const std::string& timeStamp) {
  return "sdk_" + timeStamp;
}

std::string MQTTUtilis::generate_password(const std::string& timeStamp) {
  // User id, time stamp and salt are joined without separators, so changing any of them or their
  // order changes the digest.
  return AppUtilis::sha512Hex(TokenManager::getUserId() + timeStamp +
                              AWSConstant::linkCredentials().MQTT_salt);
}

std::optional<std::string> MQTTUtilis::toTopicSubscribe() {
  return AppUtilis::accountTopic("locations");
}

void MQTTUtilis::pubsubState(const nlohmann::json& shadowDocument) {
  // A document without a desired object yields both switches absent, so nothing is stored.
  const ShadowState shadow = ShadowState::fromDictionary(shadowDocument);
  if (shadow.location_tracking) TokenManager::setLocationTrackingState(*shadow.location_tracking);
  if (shadow.pub_sub) TokenManager::setPubSubState(*shadow.pub_sub);
}

}  // namespace tarvolin
