// The two checks of the location-count report's gate. Stateless, safe from any thread.
#pragma once

namespace tarvolin::AppUtilis {

/// "LocationPublisher": true while own positions are published (and so not counted).
bool checkLocationPublisher();

/// True when the counting period, from "LocationCountStartedDate" to now, spans more than three
/// complete minutes: 240 seconds give true, 239 false. Nothing stored counts as a period that
/// starts now; a start in the future gives false.
bool timeDifference();

}  // namespace tarvolin::AppUtilis
