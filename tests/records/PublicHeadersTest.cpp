#include <gtest/gtest.h>

#include "tarvolin/Location.hpp"

namespace tarvolin {
namespace {

#if __has_include("tarvolin/Trip.hpp")
constexpr bool kTripActionsPublic = true;
#else
constexpr bool kTripActionsPublic = false;
#endif

template <class Fix>
constexpr bool offersRestamping = requires(const Fix& fix) {
  fix.withTimestamp(typename Fix::Timestamp{});
};

// What the host may include is what it may rely on: internal helpers stay out of the public
// headers.
TEST(PublicHeaders, HoldNothingTheHostNeverUses) {
  EXPECT_FALSE(kTripActionsPublic);
  EXPECT_FALSE(offersRestamping<Location>);
}

}  // namespace
}  // namespace tarvolin
