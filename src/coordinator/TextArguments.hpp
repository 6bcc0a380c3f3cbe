// The check both public doors (Tarvolin and tarvolin.h) make of the host's texts before the
// coordinator sees them: text that is not UTF-8 is refused, in a text argument as in a JSON one,
// never repaired on the way, so nothing the host did not write is sent or stored. (Outside
// input, replies and broker messages, is repaired where it is read.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tarvolin/TarvolinError.hpp"
#include "tarvolin/TarvolinPublish.hpp"

namespace tarvolin {

struct TextArguments {
  TextArguments() = delete;

  /// The message of the refusal (with "KX402").
  static constexpr char ERROR_NOT_UTF8[] = "Text is not valid UTF-8";

  static bool valid(std::string_view text);
  static bool valid(const std::string& text);
  static bool valid(const std::optional<std::string>& text);
  /// Every key and every text inside, at any depth (followed without recursion).
  static bool valid(const nlohmann::json& value);
  static bool valid(const nlohmann::json::object_t& value);
  static bool valid(const std::optional<nlohmann::json::object_t>& value);
  static bool valid(const std::optional<TarvolinPublish>& options);

  /// True when every argument is valid.
  template <class... Arguments>
  static bool allValid(const Arguments&... arguments) {
    return (valid(arguments) && ...);
  }

  /// The refusal: KX402 and ERROR_NOT_UTF8.
  static TarvolinError refusal();
  /// The refusal as an operation without a handler reports it: printed to the console.
  static void printRefusal();

  /// True, with the handler (if any) called at once with the refusal and no result, when an
  /// argument is not valid.
  template <class Handler, class... Arguments>
  static bool refused(const Handler& handler, const Arguments&... arguments) {
    if (allValid(arguments...)) return false;
    if (handler) handler(std::nullopt, refusal());
    return true;
  }
  /// True, with the refusal printed, when an argument is not valid.
  template <class... Arguments>
  static bool refusedAndPrinted(const Arguments&... arguments) {
    if (allValid(arguments...)) return false;
    printRefusal();
    return true;
  }
};

}  // namespace tarvolin
