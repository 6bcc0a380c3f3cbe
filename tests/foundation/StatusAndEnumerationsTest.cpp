/*
 * Pins the exact status texts, the order and names of ErrorCode, the way TarvolinError carries a
 * code and a message, and the rules for turning stored integers into the enumerations. The FromRaw
 * functions reject out-of-range values with nullopt, while the OrPassive and OrAlways functions
 * fall back to a default. The subscribe checks show how each subscription kind maps to locations
 * and events. These tests use no fixture and share no state.
 */
#include <gtest/gtest.h>

#include "foundation/Enumerations.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/Trip.hpp"
#include "tarvolin/TarvolinError.hpp"

namespace tarvolin {
namespace {

// Texts are compared byte for byte, including the trailing space after "Disabled" and the periods
// that end several trip messages.
TEST(OrvaneStatus, EveryTextIsExact) {
  const std::pair<const char*, const char*> texts[] = {
      {OrvaneStatus::SUCCESS, "Success"},
      {OrvaneStatus::ORVANESDK_INITI_SUCCESS, "Tarvolin initialized Success"},
      {OrvaneStatus::SUCCESS_TRACKING_START, "Tracking Started"},
      {OrvaneStatus::SUCCESS_TRACKING_STOP, "Tracking stopped"},
      {OrvaneStatus::SUBSCRIBE, "Subscribed successfully"},
      {OrvaneStatus::UN_SUBSCRIBE, "Unsubscribed successfully"},
      {OrvaneStatus::ERROR_INITIALIZE, "Tarvolin SDK not initialized"},
      {OrvaneStatus::ERROR_PUBLISHABLE_KEY, "Error publishable_key or package_name is wrong"},
      {OrvaneStatus::ERROR_EVENTS, "Listener not enabled"},
      {OrvaneStatus::ERROR_NOT_FOUND, "Data not found"},
      {OrvaneStatus::ERROR_LOCATION_PERMISSION,
       "Location services error or permissions not granted"},
      {OrvaneStatus::ERROR_NETWORK, "Network error"},
      {OrvaneStatus::ERROR_SERVER, "Server error"},
      {OrvaneStatus::ERROR_USER_CREATE, "User not created"},
      {OrvaneStatus::ERROR_TRIP_ID, "Trip not yet started"},
      {OrvaneStatus::ERROR_TRIP_SUBSCRIBE, "Multiple trips can not be subscribed"},
      {OrvaneStatus::TRIP_ID_NOT_FOUND, "Trip id does not exist"},
      {OrvaneStatus::TRIP_DELETE_SUCESS, "Trip deleted successfully"},
      {OrvaneStatus::TRIP_DELETE_ERROR, "Error in deleted trip."},
      {OrvaneStatus::ERROR_TRIP_ID_NOT_ENDED, "Trip not started or ended"},
      {OrvaneStatus::ERROR_TRIP_ID_SYNC, "Trip id already in sync queue"},
      {OrvaneStatus::TRIP_SUCESS, "Success."},
      {OrvaneStatus::SYNC_INITATED, "Sync initiated."},
      {OrvaneStatus::TRIP_STARTED_SUCESS, "Trip started successfully"},
      {OrvaneStatus::TRIP_PAUSE_SUCESS, "Trip paused successfully"},
      {OrvaneStatus::TRIP_RESUME_SUCESS, "Trip resumed successfully"},
      {OrvaneStatus::TRIP_END_SUCESS, "Trip ended successfully"},
      {OrvaneStatus::TRIP_ALREADY_STARTED, "Trip already Started."},
      {OrvaneStatus::TRIP_ALREADY_ENDED, "Trip already Ended."},
      {OrvaneStatus::TRIP_ALREADY_PAUSE, "Trip already Paused."},
      {OrvaneStatus::TRIP_ALREADY_RESUME, "Trip already Resumed."},
      {OrvaneStatus::TRIP_NOT_STARTED, "Trip not started"},
      {OrvaneStatus::TRIP_START_ERROR, "Trip Start Error"},
      {OrvaneStatus::TRIP_PAUSE_ERROR, "Trip Pause Error"},
      {OrvaneStatus::TRIP_RESUME_ERROR, "Trip Resume Error"},
      {OrvaneStatus::TRIP_END_ERROR, "Trip End Error"},
      {OrvaneStatus::OFFLINE_TRACKING_SETTINGS_ERROR, "Offline Tracking Disabled "},
      {OrvaneStatus::ERROR_PUB_SUB_STATE, "Pub/Sub feature not enabled"},
      {OrvaneStatus::ERROR_LOCATION_TRACKING_STATE, "Location Tracking not enabled"},
  };
  // Pins the table at 39 rows, so dropping one by accident fails.
  EXPECT_EQ(std::size(texts), 39u);
  for (const auto& [constant, text] : texts) EXPECT_STREQ(constant, text);
  // "Success." and "Success" differ only by the period, and the two must stay distinct.
  EXPECT_NE(std::string(OrvaneStatus::TRIP_SUCESS), OrvaneStatus::SUCCESS);
}

// Each enumerator's underlying value equals its row index, so KX402 is 0, KX500 is 1 and KX408 is
// 2; the order is not numeric. rawValue gives the enumerator's own name as text.
TEST(ErrorCode, CodesInOrderWithTheirNamesAsText) {
  const std::pair<ErrorCode, const char*> codes[] = {
      {ErrorCode::KX402, "KX402"}, {ErrorCode::KX500, "KX500"}, {ErrorCode::KX408, "KX408"},
      {ErrorCode::KX412, "KX412"}, {ErrorCode::KX413, "KX413"}, {ErrorCode::KX414, "KX414"},
      {ErrorCode::KX415, "KX415"}, {ErrorCode::KX416, "KX416"}, {ErrorCode::KX417, "KX417"},
  };
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(codes[i].first), i);
    EXPECT_EQ(rawValue(codes[i].first), codes[i].second);
  }
}

TEST(TarvolinError, CarriesTheCodeThenTheMessage) {
  // makeError takes the code text from the ErrorCode and the message from the status string
  // unchanged.
  const auto offline = makeError(ErrorCode::KX402, OrvaneStatus::OFFLINE_TRACKING_SETTINGS_ERROR);
  EXPECT_EQ(offline.code(), "KX402");
  EXPECT_EQ(offline.message(), "Offline Tracking Disabled ");
  const auto resumed = makeError(ErrorCode::KX416, OrvaneStatus::TRIP_ALREADY_RESUME);
  EXPECT_EQ(resumed.code(), "KX416");
  // A server's own code passes through unchanged.
  const TarvolinError server("KX999", "Something the server said");
  EXPECT_EQ(server.code(), "KX999");
  EXPECT_EQ(server.message(), "Something the server said");
  // Copies compare equal, and no default constructor exists, so every error is built with both a
  // code and a message.
  const TarvolinError copy = server;
  EXPECT_EQ(copy, server);
  static_assert(!std::is_default_constructible_v<TarvolinError>);
}

// Over the raw values -2 to 8, tracking mode accepts 0 to 3, tracking state and subscribe accept 0
// to 2, and trip accepts 0 to 6. Each accepted value maps to the enumerator with the same
// underlying integer.
TEST(Enumerations, RawValuesInRangeOnly) {
  for (std::int64_t raw = -2; raw <= 8; ++raw) {
    const bool mode = raw >= 0 && raw <= 3, state = raw >= 0 && raw <= 2,
               trip = raw >= 0 && raw <= 6;
    EXPECT_EQ(trackingModeFromRaw(raw).has_value(), mode) << raw;
    EXPECT_EQ(trackingStateFromRaw(raw).has_value(), state) << raw;
    EXPECT_EQ(subscribeFromRaw(raw).has_value(), state) << raw;
    EXPECT_EQ(tripFromRaw(raw).has_value(), trip) << raw;
    if (mode) {
      EXPECT_EQ(static_cast<std::int64_t>(*trackingModeFromRaw(raw)), raw);
    }
    if (trip) {
      EXPECT_EQ(static_cast<std::int64_t>(*tripFromRaw(raw)), raw);
    }
  }
  // Spot checks pin the order of Trip: 4 is ForceEnd and 6 is Sync.
  EXPECT_EQ(tripFromRaw(4), Trip::ForceEnd);
  EXPECT_EQ(tripFromRaw(6), Trip::Sync);
  EXPECT_EQ(static_cast<int>(TarvolinTrackingState::background), 2);
  EXPECT_EQ(static_cast<int>(TarvolinSubscribe::events), 2);
}

// trackingModeOrPassive maps anything outside 0 to 3 to passive, for example 7 or -1. Raw 1 has
// the text "balanced", although the tracking-option tests name that enumerator reactive.
// trackingStateOrAlways keeps 1 as foreground and sends 5 and -1 to always.
TEST(Enumerations, StoredValuesFallBack) {
  const std::pair<std::int64_t, const char*> modes[] = {
      {0, "passive"}, {1, "balanced"}, {2, "active"},
      {3, "custom"},  {7, "passive"},  {-1, "passive"},
  };
  for (const auto& [raw, text] : modes) {
    EXPECT_EQ(trackingOptionText(trackingModeOrPassive(raw)), text) << raw;
    // The cast makes values outside the enumerators, so trackingOptionText itself must answer
    // "passive" for them.
    EXPECT_EQ(trackingOptionText(static_cast<TarvolinTrackingMode>(raw)), text) << raw;
  }
  EXPECT_EQ(trackingModeOrPassive(7), TarvolinTrackingMode::passive);
  EXPECT_EQ(trackingStateOrAlways(1), TarvolinTrackingState::foreground);
  EXPECT_EQ(trackingStateOrAlways(5), TarvolinTrackingState::always);
  EXPECT_EQ(trackingStateOrAlways(-1), TarvolinTrackingState::always);

  const struct {
    int raw;
    bool locations, events;
  } kinds[] = {{0, true, true}, {1, true, false}, {2, false, true}, {9, true, true}};
  // Kind 0 covers both, 1 covers locations only, 2 covers events only, and an unknown 9 covers
  // both.
  for (const auto& k : kinds) {
    const auto kind = static_cast<TarvolinSubscribe>(k.raw);
    EXPECT_EQ(coversLocations(kind), k.locations) << k.raw;
    EXPECT_EQ(coversEvents(kind), k.events) << k.raw;
  }
}

}  // namespace
}  // namespace tarvolin
