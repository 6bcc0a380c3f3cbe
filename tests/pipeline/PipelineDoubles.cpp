/*
 * Defines the out-of-line parts of the pipeline doubles. The scripted REST client keeps each count
 * call for the test to answer later. PipelineDoubles puts its doubles into the shared slots for
 * its lifetime and empties those slots again when it is destroyed.
 */
#include "pipeline/PipelineDoubles.hpp"

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "rest/AppUtilisRequests.hpp"

namespace tarvolin::testing {

void ScriptedRestClient::locationPublisher(JsonDictionary body, MessageHandler handler) {
  std::lock_guard lock(mutex_);
  // The flag is read when the call arrives, so a test can tell whether the caller set it before
  // calling; the handler stays unanswered until the test invokes it.
  counts_.push_back(
      {std::move(body), SharedUtil::getDefaultBoolean(kLocationCountUpdating), std::move(handler)});
}

PipelineDoubles::PipelineDoubles() {
  MQTTManager::setSharedForTesting(link);
  OrvaneClient::setSharedForTesting(rest);
  // The coordinator and trip store write to the same journal as the link, so their calls appear in
  // one order.
  OrvaneManager::setSharedForTesting(std::make_shared<RecordingCoordinator>(journal));
  TripStorageManager::setSharedForTesting(std::make_shared<RecordingTrips>(journal));
}

PipelineDoubles::~PipelineDoubles() {
  // Emptying every slot the constructor filled keeps a later test from reaching this object's
  // doubles.
  MQTTManager::setSharedForTesting(nullptr);
  OrvaneClient::setSharedForTesting(nullptr);
  OrvaneManager::setSharedForTesting(nullptr);
  TripStorageManager::setSharedForTesting(nullptr);
}

}  // namespace tarvolin::testing
