// The replay of the offline queue: stored location messages rebuilt and published again.
#pragma once

#include <memory>

namespace tarvolin {

class MqttOfflineLocationUtils {
 public:
  /// The one replayer, made on first use.
  static MqttOfflineLocationUtils& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<MqttOfflineLocationUtils> instance);

  MqttOfflineLocationUtils() = default;
  virtual ~MqttOfflineLocationUtils() = default;

  /// Starts a replay of every stored message and returns at once; while one runs, asks it for
  /// one more pass instead. A row leaves the queue only once the broker acknowledged it. When
  /// rows were replayed, the parked GPS status follows on the main queue.
  virtual void replayStoredMessages();
};

}  // namespace tarvolin
