// The type words of an offline trip's events. An event's stored type is the store's event source,
// a colon and one of these ("tarvolin:trip:started").
#pragma once

namespace tarvolin {

struct EventType {
  EventType() = delete;

  static constexpr char created[] = "created";
  static constexpr char started[] = "started";
  static constexpr char reached_origin[] = "reached_origin";  // no operation records it
  static constexpr char paused[] = "paused";
  static constexpr char resumed[] = "resumed";
  static constexpr char ended[] = "ended";  // End and ForceEnd alike
};

}  // namespace tarvolin
