// The device models the library names by marketing name, and the table of machine identifiers
// that finds them. `UIDevice::type()` reads the machine identifier of the system (and, on a
// simulator's "i386"/"x86_64", the environment variable "SIMULATOR_MODEL_IDENTIFIER").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvolin {

enum class Model : int {
  simulator,
  iPod1,
  iPod2,
  iPod3,
  iPod4,
  iPod5,
  iPod6,
  iPod7,
  iPad2,
  iPad3,
  iPad4,
  iPadAir,
  iPadAir2,
  iPadAir3,
  iPadAir4,
  iPad5,
  iPad6,
  iPad7,
  iPad8,
  iPadMini,
  iPadMini2,
  iPadMini3,
  iPadMini4,
  iPadMini5,
  iPadPro9_7,
  iPadPro10_5,
  iPadPro11,
  iPadPro2_11,
  iPadPro12_9,
  iPadPro2_12_9,
  iPadPro3_12_9,
  iPadPro4_12_9,
  iPhone4,
  iPhone4S,
  iPhone5,
  iPhone5S,
  iPhone5C,
  iPhone6,
  iPhone6Plus,
  iPhone6S,
  iPhone6SPlus,
  iPhoneSE,
  iPhone7,
  iPhone7Plus,
  iPhone8,
  iPhone8Plus,
  iPhoneX,
  iPhoneXS,
  iPhoneXSMax,
  iPhoneXR,
  iPhone11,
  iPhone11Pro,
  iPhone11ProMax,
  iPhoneSE2,
  iPhone12Mini,
  iPhone12,
  iPhone12Pro,
  iPhone12ProMax,
  AppleWatch1,
  AppleWatchS1,
  AppleWatchS2,
  AppleWatchS3,
  AppleWatchS4,
  AppleWatchS5,
  AppleWatchSE,
  AppleWatchS6,
  AppleTV1,
  AppleTV2,
  AppleTV3,
  AppleTV4,
  AppleTV_4K,
  unrecognized,
};

/// The model's marketing name, e.g. "iPhone 12 Pro Max". Exact texts: "iPad Air " ends in a
/// blank and the iPad Pro names carry an inch sign.
std::string rawText(Model model);
/// The model whose marketing name is exactly the text; absent when none is.
std::optional<Model> modelFromRawText(std::string_view text);

struct MachineIdentifier {
  const char* identifier;  // exact and case-sensitive, e.g. "iPhone13,4"
  Model model;
};

/// The fixed table: every identifier once, every model but `unrecognized` at least once.
std::span<const MachineIdentifier> machineIdentifiers();
/// The table's model for the identifier; absent when the table lacks it.
std::optional<Model> modelForMachine(std::string_view machine);

/// The device the library runs on, read through the platform's device stand-in.
class UIDevice {
 public:
  UIDevice() = delete;
  /// The table's model for the machine identifier; `unrecognized` when the table lacks it. For
  /// "i386" and "x86_64" the simulated model named by SIMULATOR_MODEL_IDENTIFIER when the table
  /// has it, else `simulator`.
  static Model type();
};

}  // namespace tarvolin
