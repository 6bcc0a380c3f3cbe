// Recording doubles of what the pipeline calls out to: the messaging link, the coordinator, the
// trip store, the count uploader and the REST client. Each writes its calls into one journal,
// so a test sees the order of all calls, the host delegate's included.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/OrvaneManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "records/SeamFakes.hpp"
#include "rest/OrvaneClient.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {

/// A link that answers every publish as the test chose, without a broker. The broker's answers
/// go through the link's own table of pending acknowledgements, bound and sweep included.
class RecordingLink final : public MQTTManager {
 public:
  enum class Answer {
    Taken,       // handed over: completion(true)
    Refused,     // the client refused it: completion(false)
    NotOffered,  // the account's pub/sub state is off: no completion
    Dropped,     // the link drops during the publish: no completion, not connected any more
    Bounced,     // the link drops during the publish and is up again before the caller looks
  };

  explicit RecordingLink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  void connect() override { journal_->add("connect"); }
  void publish(const std::string& message, PublishCompletion completion,
               AcknowledgementHandler acknowledged) override {
    journal_->add("publish");
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    }
    const auto owed = owe(this, std::move(acknowledged));
    const bool taken = answer == Answer::Taken;
    if (taken) {
      std::lock_guard lock(mutex_);
      acknowledgements_.push_back(owed.clientAnswer());
    }
    switch (answer) {
      case Answer::Taken:
      case Answer::Refused:
        completion(taken);
        break;
      case Answer::NotOffered:
      case Answer::Bounced:
        break;
      case Answer::Dropped:
        connected = false;
        break;
    }
    owed.handedOver(taken);
  }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  /// Answers the oldest publish still waiting for the broker, on the caller's thread.
  void acknowledge(bool ok) {
    platform::IotDataManager::AckCallback answer;
    {
      std::lock_guard lock(mutex_);
      if (acknowledgements_.empty()) return;
      answer = std::move(acknowledgements_.front());
      acknowledgements_.erase(acknowledgements_.begin());
    }
    answer(ok);
  }

  Answer answer = Answer::Taken;

 private:
  const std::shared_ptr<Journal> journal_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<platform::IotDataManager::AckCallback> acknowledgements_;
};

class RecordingCoordinator final : public OrvaneManager {
 public:
  explicit RecordingCoordinator(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void stopTracking() override { journal_->add("stopTracking"); }

 private:
  const std::shared_ptr<Journal> journal_;
};

class RecordingTrips final : public TripStorageManager {
 public:
  explicit RecordingTrips(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void updateAllActiveTrips(const LocationPtr&, const std::string& activity) override {
    journal_->add("updateAllActiveTrips " + activity);
  }

 private:
  const std::shared_ptr<Journal> journal_;
};

class RecordingCount final : public OrvaneLocationCount {
 public:
  explicit RecordingCount(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void updateLocationCount() override { journal_->add("updateLocationCount"); }

 private:
  const std::shared_ptr<Journal> journal_;
};

/// A REST client whose replies the test gives: each call is kept with its handler until the
/// test answers it (on the test's thread, standing in for the HTTP client's).
class ScriptedRestClient final : public OrvaneClient {
 public:
  struct CountCall {
    JsonDictionary body;  // as the caller built it
    bool markedInFlight;  // "locationCountUpdating" at the call
    MessageHandler handler;
  };
  struct UploadCall {
    std::vector<JsonDictionary> records;
    std::function<void(std::string)> completion;
  };

  void locationPublisher(JsonDictionary body, MessageHandler handler) override;
  void updateLocation(const std::vector<JsonDictionary>& records,
                      std::function<void(std::string message)> completion) override {
    std::lock_guard lock(mutex_);
    uploads_.push_back({records, std::move(completion)});
  }

  std::vector<CountCall> countCalls() const {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  std::vector<UploadCall> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CountCall> counts_;
  std::vector<UploadCall> uploads_;
};

/// The doubles above over one journal, installed for the length of a test.
class PipelineDoubles {
 public:
  PipelineDoubles();
  ~PipelineDoubles();
  PipelineDoubles(const PipelineDoubles&) = delete;
  PipelineDoubles& operator=(const PipelineDoubles&) = delete;

  const std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  const std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>(journal);
  const std::shared_ptr<ScriptedRestClient> rest = std::make_shared<ScriptedRestClient>();
};

}  // namespace tarvolin::testing
