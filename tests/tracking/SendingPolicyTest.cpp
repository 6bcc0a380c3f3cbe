/*
 * Tests the stored tracking policy. Saving a state logs its integer and stores it under
 * kUserAppState. Reading maps 1 to foreground and 2 to background, and any other stored value, or
 * none, to always. checkAppTrackingState decides whether to send by comparing that policy with the
 * platform application's current state, not with the string stored under KcurrentAppState.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "tracking/TrackingFixture.hpp"
#include "tracking/TrackingState.hpp"

namespace tarvolin {
namespace {

using platform::ApplicationState;
using State = TarvolinTrackingState;

using SendingPolicyTest = testing::TrackingFixture;

TEST_F(SendingPolicyTest, SavedPolicyIsLoggedAndStored) {
  for (State state : {State::foreground, State::background, State::always}) {
    TrackingState::saveTrackingState(state);
    const auto raw = static_cast<int>(state);
    // The log line puts four spaces between the label and the raw enum value.
    EXPECT_EQ(testing::logMessages().back(), "Location Tracking State    " + std::to_string(raw));
    EXPECT_EQ(SharedUtil::userDefaultValue()->integer(kUserAppState), raw);
    EXPECT_EQ(TrackingState::getTrackingState(), state);
  }
}

TEST_F(SendingPolicyTest, AnyOtherStoredValueMeansAlways) {
  // 0, 7, -1 and a missing key all fall back to always, so only 1 and 2 pick a narrower policy.
  const std::pair<std::optional<std::int64_t>, State> cases[] = {
      {std::nullopt, State::always}, {0, State::always}, {1, State::foreground},
      {2, State::background},        {7, State::always}, {-1, State::always},
  };
  for (const auto& [stored, state] : cases) {
    if (stored) {
      SharedUtil::setDefaultInteger(*stored, kUserAppState);
    } else {
      SharedUtil::removeKey(kUserAppState);
    }
    // -99 only labels the missing-key case in the failure message.
    EXPECT_EQ(TrackingState::getTrackingState(), state) << stored.value_or(-99);
  }
}

TEST_F(SendingPolicyTest, SendingFollowsThePlatformsApplicationState) {
  auto application = std::make_shared<platform::HostApplication>("host", "1.0");
  platform::Environment::current().setApplication(application);
  // The letter the lifecycle observers store is not what counts.
  SharedUtil::setDefaultString(kAppStateForeground, KcurrentAppState);

  struct Case {
    State policy;
    ApplicationState app;
    bool sends;
  };
  // Foreground sends while Active or Inactive, background only while Background, and always in all
  // three states.
  const Case cases[] = {
      {State::always, ApplicationState::Active, true},
      {State::always, ApplicationState::Inactive, true},
      {State::always, ApplicationState::Background, true},
      {State::foreground, ApplicationState::Active, true},
      {State::foreground, ApplicationState::Inactive, true},
      {State::foreground, ApplicationState::Background, false},
      {State::background, ApplicationState::Active, false},
      {State::background, ApplicationState::Inactive, false},
      {State::background, ApplicationState::Background, true},
  };
  for (const auto& [policy, app, sends] : cases) {
    SharedUtil::setDefaultInteger(static_cast<int>(policy), kUserAppState);
    application->setState(app);
    EXPECT_EQ(TrackingState::checkAppTrackingState(), sends)
        << "policy " << static_cast<int>(policy) << ", state " << static_cast<int>(app);
  }
}

}  // namespace
}  // namespace tarvolin
