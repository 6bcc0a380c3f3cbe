// The library's public class: everything a host asks of the library goes through its static
// operations, and what the library reports unasked goes to the delegate it holds.
//
// Each operation forwards its arguments, in order and unchanged, to the coordinator and returns
// the coordinator's result; all checks and refusals are the coordinator's. Operations run on the
// caller's thread up to the point where they reach the network. Handlers are optional (an empty
// one means the outcome is not reported) and are called exactly once otherwise: at once, on the
// caller's thread, when the library refuses before asking the backend anything; otherwise later,
// on the HTTP client's thread. Refusals of operations without a handler are printed to standard
// output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvolin/TarvolinDelegate.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinUser.hpp"

namespace tarvolin {

class Tarvolin {
 public:
  Tarvolin() = delete;

  /// A user, or the error that stands in for one.
  using UserHandler =
      std::function<void(std::optional<TarvolinUser> user, std::optional<TarvolinError> error)>;
  /// A message of the backend, or the error that stands in for one.
  using MessageHandler =
      std::function<void(std::optional<std::string> message, std::optional<TarvolinError> error)>;

  /// The host's delegate; empty until one is set. Setting it (also to empty) replaces the one
  /// every later delegate call of the library uses; the library keeps it alive meanwhile.
  static std::shared_ptr<TarvolinDelegate> delegate();
  static void setDelegate(std::shared_ptr<TarvolinDelegate> delegate);

  // Set-up and user.

  /// Brings the library up with the publishable key. The base URL ("https://" is added when it
  /// has no scheme) and the cloud settings are kept only when all five of them are given and
  /// the region is not 0. Without an SDK token the key is exchanged for one: offline, onError
  /// receives KX500 "Network error"; a refused key reaches onError too. With a token and a user
  /// from an earlier run, the messaging link connects. An empty key prints "Data not found".
  static void initialize(const std::string& publishKey, const std::optional<std::string>& baseUrl,
                         const std::optional<std::string>& identityPath,
                         const std::optional<std::string>& iotEndpoint,
                         const std::optional<std::string>& passphrase, int region);
  /// Creates the user; it becomes the library's user and the messaging link connects.
  static void createUser(const std::string& description, UserHandler handler);
  /// Fetches the user by id; it becomes the library's user as with createUser.
  static void getUser(const std::string& userId, UserHandler handler);
  /// Sends a new description for the user; reports nothing.
  static void setDescription(const std::string& description);
  /// Logs the user out: the library's data is wiped (the publishable key and the push token
  /// stay), tracking stops and the link disconnects.
  static void logoutUser(MessageHandler handler);
  /// The push device token; kept, and sent while the backend has not accepted one.
  static void setDeviceToken(std::span<const std::uint8_t> deviceToken);

  /// The location authorisation status last reported to the library; 0 before any.
  static int locationPermissionStatus();

  // Features.

  /// Switches the user's geofence, trip, location and nearby ("moving geofence") events.
  static void toggleEvents(bool geofence, bool trip, bool location, bool movingGeofence,
                           UserHandler handler);
  /// Switches the user's event and location listeners.
  static void toggleListener(bool events, bool locations, UserHandler handler);
  /// The user's feature switches as the backend holds them.
  static void getEventsStatus(UserHandler handler);
  /// The same operation as getEventsStatus.
  static void getListenerStatus(UserHandler handler);
  /// The user info of a push notification the user opened; a campaign of the library ("type"
  /// "tarvolin" with a "cid") is reported to the backend.
  static void notificationOpenedHandler(const nlohmann::json& userInfo);

  // Settings.

  /// Switches the diagnostic log.
  static void setLoggerEnabled(bool logger);
};

}  // namespace tarvolin
