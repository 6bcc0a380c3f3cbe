// The shapes of the handlers the library answers with: a result or the error that stands in for
// it. One definition for the public class and every layer under it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvolin/Location.hpp"
#include "tarvolin/TarvolinCreateTrip.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinGetTrip.hpp"
#include "tarvolin/TarvolinTrip.hpp"
#include "tarvolin/TarvolinTripListener.hpp"
#include "tarvolin/TarvolinTripSummary.hpp"
#include "tarvolin/TarvolinUser.hpp"

namespace tarvolin {

/// A user, or the error that stands in for one.
using UserHandler =
    std::function<void(std::optional<TarvolinUser> user, std::optional<TarvolinError> error)>;
/// A message of the backend, or the error that stands in for one.
using MessageHandler =
    std::function<void(std::optional<std::string> message, std::optional<TarvolinError> error)>;
/// A position, or (with an empty position) the error that stands in for one.
using LocationHandler =
    std::function<void(LocationPtr location, std::optional<TarvolinError> error)>;
/// The list of trips, or the error that stands in for it.
using TripsHandler = std::function<void(std::optional<std::vector<TarvolinTrip>> trips,
                                        std::optional<TarvolinError> error)>;
using CreateTripHandler =
    std::function<void(std::optional<TarvolinCreateTrip> trip, std::optional<TarvolinError> error)>;
using GetTripHandler =
    std::function<void(std::optional<TarvolinGetTrip> trip, std::optional<TarvolinError> error)>;
using TripSummaryHandler = std::function<void(std::optional<TarvolinTripSummary> summary,
                                              std::optional<TarvolinError> error)>;
using TripListenerHandler = std::function<void(std::optional<TarvolinTripListener> listener,
                                               std::optional<TarvolinError> error)>;

}  // namespace tarvolin
