// The persisted user and feature state: the identity the library talks to the server under and
// the feature switches the server grants.
//
// Each assignment sets the in-memory value and then writes it through to the settings store
// (every time, also when unchanged). Assigning an absent value writes nothing, except for the
// two shadow flags, which then store true. The SDK token is a secret: it goes to the secure
// item "OrvaneSDKToken" and never into the suite; a copy an older version left in the suite is
// removed once the secure item holds the token, and a secure store that refuses the token gets a
// line on the console (never the token) while the stored token is left as it was. The readers
// (`get...`) read the store on every call, so they see what any thread stored last; the in-memory
// values are what this process assigned, absent before that. All operations are safe from any
// thread.
#pragma once

#include <optional>
#include <string>

namespace tarvolin {

class TokenManager {
 public:
  TokenManager() = delete;

  // Assignments and in-memory values, in the order of the state they hold.
  static void setPublishKey(std::optional<std::string> value);
  static std::optional<std::string> publishKey();
  static void setSdkToken(std::optional<std::string> value);
  static std::optional<std::string> sdkToken();
  static void setUserId(std::optional<std::string> value);
  static std::optional<std::string> userId();
  static void setAccountId(std::optional<std::string> value);
  static std::optional<std::string> accountId();
  static void setProjectId(std::optional<std::string> value);
  static std::optional<std::string> projectId();
  static void setDeviceToken(std::optional<std::string> value);
  static std::optional<std::string> deviceToken();
  static void setAppId(std::optional<std::string> value);
  static std::optional<std::string> appId();
  static void setGeofenceEvent(std::optional<bool> value);
  static std::optional<bool> geofenceEvent();
  static void setLocationEvent(std::optional<bool> value);
  static std::optional<bool> locationEvent();
  static void setTripEvent(std::optional<bool> value);
  static std::optional<bool> tripEvent();
  static void setNearbyEvent(std::optional<bool> value);
  static std::optional<bool> nearbyEvent();
  static void setLocationListener(std::optional<bool> value);
  static std::optional<bool> locationListener();
  static void setEventListener(std::optional<bool> value);
  static std::optional<bool> EventListener();
  static void setSubcribeTripStatusListener(std::optional<std::string> value);
  static std::optional<std::string> SubcribeTripStatusListener();
  /// Absent stores true.
  static void setLocationTrackingState(std::optional<bool> value);
  static std::optional<bool> locationTrackingState();
  /// Absent stores true.
  static void setPubSubState(std::optional<bool> value);
  static std::optional<bool> pubSubState();
  static void setIsUserDelete(std::optional<bool> value);
  static std::optional<bool> isUserDelete();

  // Readers of the stored values: empty text or false when nothing usable is stored.
  static std::string getPublishKey();
  /// The secure item; a token still stored in the suite by an older version is moved into the
  /// secure item and removed from the suite on the way. A token its request header cannot carry
  /// (HeaderFields) reads as none.
  static std::string getSDKToken();
  static std::string getUserId();
  static std::string getAccountId();
  static std::string getProjectId();
  /// A token its request header cannot carry (HeaderFields) reads as none.
  static std::string getDeviceToken();
  static std::string getAppId();
  static bool getGeofenceEvents();
  static bool getLocationEvent();
  static bool getTripEvents();
  static bool getNearEvents();
  static bool getLocationListener();
  static bool getEventListener();
  static std::string getSubcribeTripStatusListener();
  /// "LocationPublisher", which the coordinator writes directly.
  static bool getLocationPublisher();
  static bool getLocationTrackingState();
  static bool getPubSubState();
  static bool getUserDelete();
};

}  // namespace tarvolin
