// The replay of the offline queue: stored location messages rebuilt and published again once
// the link is connected. Each pass first stores the positions a full store could not take
// before (MQTTDataStorageManager::storeUnsaved), so that they are replayed with the rest.
//
// One replay runs at a time. It reads the queue in pages, oldest first, so a backlog of any
// length replays in bounded memory, and keeps a window of publishes in flight: it hands over
// rows until the window is full, then goes on as the broker acknowledges them. A row leaves
// the queue only when the broker acknowledged its publish; the acknowledged rows are deleted
// by row id in batches, never on the messaging client's thread, none waiting longer than a
// quarter second, and all of them before a pass ends (at a session's end too, which answers
// every publish in flight) and at the library's exit (AcknowledgedRows). A row whose delete
// failed (a full disk) stays stored but is not sent again while the process runs: every later
// pass leaves it out, and its delete is tried again until the store takes it. A row the link
// refuses, or whose session ends before the acknowledgement, stays for the next replay. As soon as
// the session is known to have ended (the client reported it, or a publish of the replay came back
// unacknowledged), the replay stops handing rows over and ends once its publishes in flight are
// answered. Once the process's exit began, it hands over nothing more and starts no further pass,
// so the exit waits only for the step under way; the publishes in flight then get the messaging
// client's short wait for their acknowledgements. A publish the broker leaves unanswered past the
// link's bound gives up its place in the window, so the pass goes on; its row stays, and one more
// pass follows to send it again (an acknowledgement that comes after all deletes it then). After
// a pass that found rows, the parked GPS status is published on the main queue.
#pragma once

#include <memory>

#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/MqttLocationData.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin {

class MqttOfflineLocationUtils {
 public:
  /// The one replayer, made on first use.
  static MqttOfflineLocationUtils& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<MqttOfflineLocationUtils> instance);

  /// Rows per page read from the queue; publishes in flight at most.
  static constexpr std::size_t kPageSize = 256;
  static constexpr std::size_t kWindow = 64;

  MqttOfflineLocationUtils();
  virtual ~MqttOfflineLocationUtils();

  /// Starts a replay of every stored message on the background queue and returns at once;
  /// while one runs, asks it for one more pass instead, which starts once every publish of the
  /// running pass has been answered or is overdue. Rows the broker acknowledged are deleted, and
  /// then reported Replayed to the host's delivery listener.
  virtual void replayStoredMessages();
  /// True from the start of a replay until its last pass has ended.
  bool isReplaying() const;

  /// The message rebuilt from a row, with the publish options stored now.
  platform::Value::Dictionary offlineLocationParameter(const MqttLocationData& row);
  /// The message from a row's values (storedValues) and the options: "longitude", "latitude",
  /// "sdk_version", "publish_only", the row's "location_id" in either mode, the optional keys
  /// the options select taken from the row (a text the row lacks stays out), and "meta-data"
  /// when the options hold any. Nothing is made anew: time, id and mode are the row's.
  static platform::Value::Dictionary offlineLocationParameter(
      const platform::Value::Dictionary& row, const LocationUtils::MessageOptions& options);

 private:
  struct Replay;
  std::shared_ptr<Replay> replay_;
};

}  // namespace tarvolin
