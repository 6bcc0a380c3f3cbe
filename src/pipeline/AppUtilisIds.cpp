/*
 * Builds 12-byte object ids, written as 24 hex digits, from the clock's whole seconds, two random
 * draws and the process identifier, and maps the stored tracking option to its word. The
 * parameterless id takes the clock and process identifier from the environment, while the other
 * overload lets a caller fix both.
 */
#include "pipeline/AppUtilisIds.hpp"

#include <array>
#include <chrono>

#include "foundation/Enumerations.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "platform/Environment.hpp"
#include "platform/runtime/Process.hpp"

namespace tarvolin::AppUtilis {

namespace {

// Four bytes of time, three random, two of the process identifier and three random; the text form
// is twice this long, which getLocationId checks.
constexpr std::size_t kObjectIdBytes = 12;

// Writes the first `count` bytes of the number's most-significant-first form.
std::size_t appendBigEndian(std::array<std::uint8_t, kObjectIdBytes>& buffer, std::size_t at,
                            std::uint32_t number, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Byte i takes bits 31-8i down to 24-8i, so a count below four keeps the top bytes; for
    // identifier 70000 and count 2 this writes 0 and 1.
    buffer[at + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  }
  // The next free index, so the calls chain.
  return at + count;
}

}  // namespace

std::string MongoObjectId(platform::Date now, std::uint32_t processIdentifier) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::array<std::uint8_t, kObjectIdBytes> buffer{};
  std::size_t at = 0;
  // Conversion to unsigned wraps modulo 2^32, so any clock reading still fills four bytes.
  at = appendBigEndian(buffer, at, static_cast<std::uint32_t>(seconds), 4);
  at = appendBigEndian(buffer, at, platform::randomUInt32(), 3);
  at = appendBigEndian(buffer, at, processIdentifier, 2);
  appendBigEndian(buffer, at, platform::randomUInt32(), 3);
  return hexDataString(buffer);
}

std::string MongoObjectId() {
  return MongoObjectId(platform::Environment::current().clock()->now(),
                       platform::processIdentifier());
}

std::string getLocationId() {
  auto id = MongoObjectId();
  // Each byte gives two digits, so a good id is 24 characters long; otherwise one more id is made
  // and returned unchecked.
  if (id.size() == 2 * kObjectIdBytes) return id;
  return MongoObjectId();
}

std::string getTrackingOptionValue() {
  return trackingOptionText(trackingModeOrPassive(SharedUtil::getDefaultInteger(kTrackingOption)));
}

}  // namespace tarvolin::AppUtilis
