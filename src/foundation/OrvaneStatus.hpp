// The fixed texts of every outcome the library reports in words. Exact texts: capitals, full
// stops and blanks included ("Offline Tracking Disabled " ends in a blank; "Success." and
// "Success" are different messages).
#pragma once

namespace tarvolin {

// Holds only constants; the deleted constructor keeps anyone from making an instance, so each text
// is used as OrvaneStatus::NAME.
struct OrvaneStatus {
  OrvaneStatus() = delete;

  // Static constexpr members are implicitly inline, so each array is defined here and needs no
  // definition in a source file; its size counts the terminating zero.
  static constexpr char SUCCESS[] = "Success";
  static constexpr char ORVANESDK_INITI_SUCCESS[] = "Tarvolin initialized Success";
  static constexpr char SUCCESS_TRACKING_START[] = "Tracking Started";
  static constexpr char SUCCESS_TRACKING_STOP[] = "Tracking stopped";
  static constexpr char SUBSCRIBE[] = "Subscribed successfully";
  static constexpr char UN_SUBSCRIBE[] = "Unsubscribed successfully";
  static constexpr char ERROR_INITIALIZE[] = "Tarvolin SDK not initialized";
  static constexpr char ERROR_PUBLISHABLE_KEY[] = "Error publishable_key or package_name is wrong";
  static constexpr char ERROR_EVENTS[] = "Listener not enabled";
  static constexpr char ERROR_NOT_FOUND[] = "Data not found";
  // Split over two source lines, yet it is one text with a single blank between "error" and "or".
  static constexpr char ERROR_LOCATION_PERMISSION[] =
      "Location services error or permissions not granted";
  static constexpr char ERROR_NETWORK[] = "Network error";
  static constexpr char ERROR_SERVER[] = "Server error";
  static constexpr char ERROR_USER_CREATE[] = "User not created";
  static constexpr char ERROR_TRIP_ID[] = "Trip not yet started";
  static constexpr char ERROR_TRIP_SUBSCRIBE[] = "Multiple trips can not be subscribed";
  static constexpr char TRIP_ID_NOT_FOUND[] = "Trip id does not exist";
  static constexpr char TRIP_DELETE_SUCESS[] = "Trip deleted successfully";
  // Unlike the other error texts, this one ends in a full stop, and callers matching it must
  // include it.
  static constexpr char TRIP_DELETE_ERROR[] = "Error in deleted trip.";
  // Differs from TRIP_NOT_STARTED below only by " or ended"; the two are separate messages.
  static constexpr char ERROR_TRIP_ID_NOT_ENDED[] = "Trip not started or ended";
  static constexpr char ERROR_TRIP_ID_SYNC[] = "Trip id already in sync queue";
  static constexpr char TRIP_SUCESS[] = "Success.";
  static constexpr char SYNC_INITATED[] = "Sync initiated.";
  static constexpr char TRIP_STARTED_SUCESS[] = "Trip started successfully";
  static constexpr char TRIP_PAUSE_SUCESS[] = "Trip paused successfully";
  static constexpr char TRIP_RESUME_SUCESS[] = "Trip resumed successfully";
  static constexpr char TRIP_END_SUCESS[] = "Trip ended successfully";
  // These four end in a full stop and capitalise the state word, unlike the "successfully" texts
  // above.
  static constexpr char TRIP_ALREADY_STARTED[] = "Trip already Started.";
  static constexpr char TRIP_ALREADY_ENDED[] = "Trip already Ended.";
  static constexpr char TRIP_ALREADY_PAUSE[] = "Trip already Paused.";
  static constexpr char TRIP_ALREADY_RESUME[] = "Trip already Resumed.";
  static constexpr char TRIP_NOT_STARTED[] = "Trip not started";
  // The four error texts here capitalise every word and carry no full stop.
  static constexpr char TRIP_START_ERROR[] = "Trip Start Error";
  static constexpr char TRIP_PAUSE_ERROR[] = "Trip Pause Error";
  static constexpr char TRIP_RESUME_ERROR[] = "Trip Resume Error";
  static constexpr char TRIP_END_ERROR[] = "Trip End Error";
  static constexpr char OFFLINE_TRACKING_SETTINGS_ERROR[] = "Offline Tracking Disabled ";
  static constexpr char ERROR_PUB_SUB_STATE[] = "Pub/Sub feature not enabled";
  static constexpr char ERROR_LOCATION_TRACKING_STATE[] = "Location Tracking not enabled";
};

}  // namespace tarvolin
