// Messages the pipeline publishes on the own-positions topic besides the live position: a
// location message rebuilt from the offline queue, and the GPS and permission status.
#pragma once

#include "messaging/MQTTManager.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin::LocationUtils {

/// Publishes a stored position's message, already written as pretty-printed JSON (by the
/// replay's OfflineMessageText), on the shared link. `completionHandler` gets the hand-over
/// answer before this returns and `acknowledged` the broker's answer later, as
/// MQTTManager::publish describes; neither is called when the link did not offer it to its client.
void sendOfflineMQTTLocationData(const std::string& messageText,
                                 const MQTTManager::PublishCompletion& completionHandler,
                                 MQTTManager::AcknowledgementHandler acknowledged = {});

/// Publishes a GPS status message, pretty-printed. With the link not connected it starts a
/// connection instead. A fresh status (`isDelete` false) that is not sent, the link refuses, or
/// the broker does not acknowledge within the link's bound or before its session ends is parked
/// under "GPSData" so that it is not lost, unless a newer status was made meanwhile; an
/// acknowledgement that comes after all takes it out again. A parked status (`isDelete` true)
/// is removed from "GPSData" once the broker acknowledged it, unless a newer one was parked
/// meanwhile. Parking and removal happen on the main queue, or on the caller's thread when the
/// link is down or refuses; call it on the main queue.
void sendGpsStatus(const platform::Value::Dictionary& message, bool isDelete);

/// Parks a fresh status under "GPSData" in place of any parked before: the latest status made.
void parkGpsStatus(const platform::Value::Dictionary& message);

}  // namespace tarvolin::LocationUtils
