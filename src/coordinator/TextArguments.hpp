// The check both public doors (Tarvolin and tarvolin.h) make of the host's arguments before the
// coordinator sees them. Text that is not UTF-8 is refused, in a text argument as in a JSON one,
// never repaired on the way, so nothing the host did not write is sent or stored. (Outside
// input, replies and broker messages, is repaired where it is read.) Texts and JSON values are
// bounded in size, and JSON values in nesting as deep as the library reads from its peers, so
// that no copy, print or store of them further on takes the host's time or stack without end.
// A text from C is measured before it is copied, no further than just past the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/storage/JsonText.hpp"
#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinPublish.hpp"

namespace tarvolin {

struct TextArguments {
  TextArguments() = delete;

  /// The largest text: 1 MiB. A JSON value counts the bytes of its texts and keys, and one for
  /// each other value it holds (itself included); a JSON text from C counts its own bytes.
  static constexpr std::size_t kMostBytes = std::size_t{1} << 20;
  /// The deepest nesting of arrays and objects in a JSON value, the value itself being level 1.
  static constexpr std::size_t kMostLevels = platform::kJsonNestingLimit;

  // The reasons of a refusal (each with "KX402").
  static constexpr char ERROR_NOT_UTF8[] = "Text is not valid UTF-8";
  static constexpr char ERROR_TEXT_TOO_LONG[] = "Text is longer than 1048576 bytes";
  static constexpr char ERROR_JSON_TOO_LARGE[] = "JSON value is larger than 1048576 bytes";
  static constexpr char ERROR_JSON_TOO_DEEP[] = "JSON value nests deeper than 64 levels";
  static constexpr char ERROR_TOKEN_TOO_LONG[] =
      "Device token is longer than 4088 bytes, the most its request header carries";

  /// Why the argument cannot be used (one of the reasons above); null when it can.
  static const char* fault(std::string_view text);
  static const char* fault(const std::string& text);
  static const char* fault(const std::optional<std::string>& text);
  /// Every key and every text inside, at any depth (followed without recursion).
  static const char* fault(const nlohmann::json& value);
  static const char* fault(const nlohmann::json::object_t& value);
  static const char* fault(const std::optional<nlohmann::json::object_t>& value);
  static const char* fault(const std::optional<TarvolinPublish>& options);
  /// A device token's bytes (no text: only their number counts): at most
  /// HeaderFields::kMostDeviceTokenBytes, what its request header carries as hexadecimal text.
  static const char* fault(std::span<const std::uint8_t> deviceToken);
  /// A JSON text from C, before it is read: its size, its characters, its nesting. Null for
  /// none. Reads no further than one byte past the largest text.
  static const char* faultOfJsonText(const char* text);
  /// The length of a text from C, counted no further than one byte past the largest text (so
  /// kMostBytes + 1 stands for any longer one); 0 for none.
  static std::size_t boundedLength(const char* text);

  /// The first argument's fault, in order; null when every argument can be used.
  template <class... Arguments>
  static const char* firstFault(const Arguments&... arguments) {
    const char* found = nullptr;
    (void)(((found = fault(arguments)) == nullptr) && ...);
    return found;
  }

  /// The refusal: KX402 and the reason.
  static TarvolinError refusal(const char* reason);
  /// The refusal as an operation without a handler reports it: printed to the console, code
  /// first ("KX402 <reason>").
  static void printRefusal(const char* reason);

  /// True, with the handler (if any) called at once with the refusal and no result, when an
  /// argument cannot be used.
  template <class Handler, class... Arguments>
  static bool refused(const Handler& handler, const Arguments&... arguments) {
    const char* reason = firstFault(arguments...);
    if (reason == nullptr) return false;
    if (handler) handler(std::nullopt, refusal(reason));
    return true;
  }
  /// True, with the refusal printed, when an argument cannot be used.
  template <class... Arguments>
  static bool refusedAndPrinted(const Arguments&... arguments) {
    const char* reason = firstFault(arguments...);
    if (reason == nullptr) return false;
    printRefusal(reason);
    return true;
  }
};

}  // namespace tarvolin
