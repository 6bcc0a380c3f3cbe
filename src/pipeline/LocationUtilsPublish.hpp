// Messages the pipeline publishes on the own-positions topic besides the live position: a
// location message rebuilt from the offline queue, and the GPS and permission status.
#pragma once

#include "messaging/MQTTManager.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin::LocationUtils {

/// Publishes the message, pretty-printed, on the shared link. `completionHandler` gets the
/// hand-over answer before this returns and `acknowledged` the broker's answer later, as
/// MQTTManager::publish describes; neither is called when the message cannot be written as JSON
/// or the link did not offer it to its client.
void sendOfflineMQTTLocationData(const platform::Value::Dictionary& message,
                                 const MQTTManager::PublishCompletion& completionHandler,
                                 MQTTManager::AcknowledgementHandler acknowledged = {});

/// Publishes a GPS status message, pretty-printed, and ignores the hand-over answer. With the
/// link not connected it starts a connection instead, and a fresh status (`isDelete` false) is
/// parked under "GPSData" so that it is not lost. A parked status (`isDelete` true) is removed
/// from "GPSData" once the broker acknowledged it, unless a newer one was parked meanwhile;
/// that removal happens on the main queue.
void sendGpsStatus(const platform::Value::Dictionary& message, bool isDelete);

}  // namespace tarvolin::LocationUtils
