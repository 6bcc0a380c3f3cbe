#include "pipeline/MqttOfflineLocationUtils.hpp"

#include <deque>
#include <mutex>
#include <vector>

#include "foundation/LoggerManager.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/AcknowledgedRows.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/LocationUtilsPublish.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/OfflineMessageText.hpp"
#include "pipeline/StoredValues.hpp"
#include "platform/Environment.hpp"
#include "platform/runtime/ProcessExit.hpp"

namespace tarvolin {

using platform::Value;

// The state of the running replay. Its steps run on the background queue one at a time (at
// most one step task is queued or running); acknowledgements arrive on the messaging thread and
// only record their answer and queue a step. The lock is never held while calling the link or
// the store.
struct MqttOfflineLocationUtils::Replay : std::enable_shared_from_this<Replay> {
  using Row = platform::StoredRow;  // read straight from the store when the page was fetched
  struct Sent {
    std::int64_t pk;
    std::string locationId;  // for the host's delivery listener
  };

  mutable std::mutex mutex;
  bool running = false;
  bool again = false;      // another pass was asked for while this one ran
  bool scheduled = false;  // a step task is queued or running

  // The pass.
  std::int64_t cursor = 0;  // the last row id read
  bool exhausted = false;   // no rows after the cursor, or the link dropped
  bool sawRows = false;
  bool stalled = false;  // the client's window is full: wait for an acknowledgement
  std::shared_ptr<const OfflineMessageText> layout;  // of the options read with the page
  std::deque<Row> page;
  std::size_t inFlight = 0;
  std::string text;  // the message being handed over; steps run one at a time

  void start() {
    std::lock_guard lock(mutex);
    if (running) {
      again = true;
      return;
    }
    running = true;
    beginPass();
    schedule();
  }

  void beginPass() {
    cursor = 0;
    exhausted = false;
    sawRows = false;
    stalled = false;
  }

  // Called with the lock held.
  void schedule() {
    scheduled = true;
    platform::Environment::current().backgroundQueue()->async(
        [self = shared_from_this()] { self->run(); });
  }

  static AcknowledgedRows& acknowledgedRows() {
    return MQTTDataStorageManager::shared().acknowledgedRows();
  }

  void answered(const Sent& sent, MQTTManager::Acknowledgement answer) {
    using Acknowledgement = MQTTManager::Acknowledgement;
    if (answer == Acknowledgement::AcknowledgedLate) {
      // Its place in the window was given up already; only its row has to go, now.
      acknowledgedRows().add(sent.pk, sent.locationId);
      acknowledgedRows().removeSoon();
      return;
    }
    if (answer == Acknowledgement::Acknowledged) acknowledgedRows().add(sent.pk, sent.locationId);
    std::lock_guard lock(mutex);
    --inFlight;
    stalled = false;
    switch (answer) {
      case Acknowledgement::Acknowledged:
        break;
      case Acknowledgement::SessionEnded:
        // The session it went out on has ended: nothing more is handed to it.
        stopHandingOver();
        break;
      default:
        // Overdue: it no longer holds up the window, and its row stays for one more pass
        // after this one.
        again = true;
        break;
    }
    if (!scheduled) schedule();
  }

  // Called with the lock held. The rows not handed over stay queued for the next replay.
  void stopHandingOver() {
    page.clear();
    exhausted = true;
  }

  void run() {
    for (;;) {
      enum class Step { Fetch, Publish, EndPass } step;
      Row next;
      {
        std::lock_guard lock(mutex);
        if (platform::exitBegun()) {
          // The rows not handed over stay queued for the next start, and no pass follows.
          stopHandingOver();
          again = false;
        }
        const bool canPublish = !page.empty() && inFlight < kWindow && (!stalled || inFlight == 0);
        if (canPublish) {
          next = std::move(page.front());
          page.pop_front();
          ++inFlight;  // before the hand-over: the acknowledgement may come at once
          step = Step::Publish;
        } else if (page.empty() && !exhausted) {
          step = Step::Fetch;
        } else if (inFlight > 0) {
          scheduled = false;  // the next acknowledgement queues the next step
          return;
        } else {
          step = Step::EndPass;
        }
      }
      switch (step) {
        case Step::Fetch:
          fetchPage();
          break;
        case Step::Publish:
          publish(std::move(next));
          break;
        case Step::EndPass:
          if (!endPass()) return;
          break;
      }
    }
  }

  void fetchPage() {
    std::int64_t after = 0;
    {
      std::lock_guard lock(mutex);
      after = cursor;
    }
    auto& queue = MQTTDataStorageManager::shared();
    // A pass starts with the positions a full store could not take before, if it takes them now.
    if (after == 0) queue.storeUnsaved();
    auto rows = queue.readPage(after, kPageSize);
    const std::int64_t last = rows.empty() ? 0 : rows.back().pk;
    // Rows the broker acknowledged whose delete is still to come, or failed, are not sent again.
    queue.acknowledgedRows().leaveOut(rows);
    // The options as they stand now, read once per page rather than once per row.
    std::shared_ptr<const OfflineMessageText> pageLayout;
    if (!rows.empty()) {
      pageLayout =
          std::make_shared<const OfflineMessageText>(LocationUtils::MessageOptions::read());
    }
    std::lock_guard lock(mutex);
    if (last == 0) {
      exhausted = true;
      return;
    }
    cursor = last;
    if (rows.empty()) return;  // a page of such rows only: the next one follows
    sawRows = true;
    layout = std::move(pageLayout);
    page =
        std::deque<Row>(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }

  static std::string locationIdOf(const Row& row) {
    if (row.values.size() <= MqttLocationColumn::location_id) return {};
    const auto* id = row.values[MqttLocationColumn::location_id].text();
    return id && *id ? **id : std::string();
  }

  void publish(Row row) {
    std::shared_ptr<const OfflineMessageText> pageLayout;
    {
      std::lock_guard lock(mutex);
      pageLayout = layout;
    }
    // A row whose message cannot be written as JSON is offered to nobody and stays queued.
    if (!pageLayout || !pageLayout->write(row.values, text)) {
      std::lock_guard lock(mutex);
      --inFlight;
      return;
    }
    bool answer = false;
    bool handedOver = false;
    LocationUtils::sendOfflineMQTTLocationData(
        text,
        [&](bool taken) {
          answer = true;
          handedOver = taken;
          LoggerManager::sharedInstance().writeLocationToFile(
              std::string("Location offline status ") + (taken ? "true" : "false"));
        },
        [self = shared_from_this(), sent = Sent{row.pk, locationIdOf(row)}](
            MQTTManager::Acknowledgement answer) { self->answered(sent, answer); });
    if (handedOver) return;

    const bool sessionUp = MQTTManager::sharedInstance().sessionUp();
    std::lock_guard lock(mutex);
    --inFlight;
    if (!sessionUp) {
      // Nothing more can go out on this session; the next connected status replays again.
      stopHandingOver();
    } else if (answer && inFlight > 0) {
      // The client's window is full: try this row again once an acknowledgement freed it.
      page.push_front(std::move(row));
      stalled = true;
    }
    // Otherwise the row stays queued for the next replay and the pass goes on.
  }

  // False when the replay is over.
  bool endPass() {
    // Every row the broker acknowledged leaves before the pass ends, or, where the store refuses,
    // is tried again now.
    acknowledgedRows().removeNow();
    bool gpsStatus = false;
    bool more = false;
    {
      std::lock_guard lock(mutex);
      gpsStatus = sawRows;
      more = again;
      if (more) {
        again = false;
        beginPass();
      } else {
        running = false;
        scheduled = false;
      }
    }
    if (gpsStatus) {
      platform::Environment::current().mainQueue()->async(
          [] { LocationGpsData::sharedInstance().updateGpsOffline(); });
    }
    return more;
  }
};

MqttOfflineLocationUtils& MqttOfflineLocationUtils::sharedInstance() {
  return ReplaceableInstance<MqttOfflineLocationUtils>::process().get();
}

void MqttOfflineLocationUtils::setSharedForTesting(
    std::shared_ptr<MqttOfflineLocationUtils> replacement) {
  ReplaceableInstance<MqttOfflineLocationUtils>::process().replace(std::move(replacement));
}

MqttOfflineLocationUtils::MqttOfflineLocationUtils() : replay_(std::make_shared<Replay>()) {}

MqttOfflineLocationUtils::~MqttOfflineLocationUtils() = default;

void MqttOfflineLocationUtils::replayStoredMessages() {
  replay_->start();
}

bool MqttOfflineLocationUtils::isReplaying() const {
  std::lock_guard lock(replay_->mutex);
  return replay_->running;
}

Value::Dictionary MqttOfflineLocationUtils::offlineLocationParameter(const MqttLocationData& row) {
  Value::Dictionary values;
  if (row) {
    MQTTDataStorageManager::shared().context()->performAndWait(
        [&] { values = storedValues(*row.object()); });
  }
  return offlineLocationParameter(values, LocationUtils::MessageOptions::read());
}

Value::Dictionary MqttOfflineLocationUtils::offlineLocationParameter(
    const Value::Dictionary& row, const LocationUtils::MessageOptions& options) {
  Value::Dictionary message;
  const auto copy = [&](const std::string& key) {
    if (auto found = row.find(key); found != row.end()) message[key] = found->second;
  };
  copy("longitude");
  copy("latitude");
  message["sdk_version"] = kSDKVersion;
  message["publish_only"] = !options.publishSave;
  copy("location_id");
  for (std::size_t i = 0; i < LocationUtils::kMessageFieldCount; ++i) {
    if (options.sends(i)) copy(LocationUtils::kMessageFields[i].key);
  }
  if (!options.metaData.empty()) message["meta-data"] = options.metaData;
  return message;
}

}  // namespace tarvolin
