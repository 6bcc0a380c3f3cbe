/*
 * Maps device models to their marketing names and machine identifiers to models, and tells which
 * model the library runs on. kRawTexts is indexed by the enumeration's number, so rawText is a
 * direct lookup and modelFromRawText a linear search for the same position. kMachineIdentifiers is
 * scanned front to back by modelForMachine, so the first entry naming an identifier wins.
 * UIDevice::type joins the steps: it asks the environment for the device and maps its machine
 * identifier, and for a simulator it maps the simulated identifier a second time through the same
 * table.
 */
#include "foundation/Model.hpp"

#include <array>

#include "platform/Environment.hpp"

namespace tarvolin {

namespace {

// Indexed by the enumeration's value.
constexpr std::array<const char*, 72> kRawTexts = {
    "simulator/sandbox",
    "iPod 1",
    "iPod 2",
    "iPod 3",
    "iPod 4",
    "iPod 5",
    "iPod 6",
    "iPod 7",
    "iPad 2",
    "iPad 3",
    "iPad 4",
    "iPad Air ",
    "iPad Air 2",
    "iPad Air 3",
    "iPad Air 4",
    "iPad 5",
    "iPad 6",
    "iPad 7",
    "iPad 8",
    "iPad Mini",
    "iPad Mini 2",
    "iPad Mini 3",
    "iPad Mini 4",
    "iPad Mini 5",
    "iPad Pro 9.7\"",
    "iPad Pro 10.5\"",
    "iPad Pro 11\"",
    "iPad Pro 11\" 2nd gen",
    "iPad Pro 12.9\"",
    "iPad Pro 2 12.9\"",
    "iPad Pro 3 12.9\"",
    "iPad Pro 4 12.9\"",
    "iPhone 4",
    "iPhone 4S",
    "iPhone 5",
    "iPhone 5S",
    "iPhone 5C",
    "iPhone 6",
    "iPhone 6 Plus",
    "iPhone 6S",
    "iPhone 6S Plus",
    "iPhone SE",
    "iPhone 7",
    "iPhone 7 Plus",
    "iPhone 8",
    "iPhone 8 Plus",
    "iPhone X",
    "iPhone XS",
    "iPhone XS Max",
    "iPhone XR",
    "iPhone 11",
    "iPhone 11 Pro",
    "iPhone 11 Pro Max",
    "iPhone SE 2nd gen",
    "iPhone 12 Mini",
    "iPhone 12",
    "iPhone 12 Pro",
    "iPhone 12 Pro Max",
    "Apple Watch 1gen",
    "Apple Watch Series 1",
    "Apple Watch Series 2",
    "Apple Watch Series 3",
    "Apple Watch Series 4",
    "Apple Watch Series 5",
    "Apple Watch Special Edition",
    "Apple Watch Series 6",
    "Apple TV 1gen",
    "Apple TV 2gen",
    "Apple TV 3gen",
    "Apple TV 4gen",
    "Apple TV 4K",
    "?unrecognized?",
};

// Both simulator identifiers come first and map to simulator, which type() takes as the cue to
// look further. A model may appear under several identifiers (iPad2 has four), and the order
// follows model families rather than identifier numbers: "iPad6,11" sits with iPad5, far from
// "iPad6,3". The search stops at the first match, so an identifier entered twice would keep the
// model of its earlier entry.
constexpr std::array<MachineIdentifier, 138> kMachineIdentifiers = {{
    {"i386", Model::simulator},
    {"x86_64", Model::simulator},
    {"iPod1,1", Model::iPod1},
    {"iPod2,1", Model::iPod2},
    {"iPod3,1", Model::iPod3},
    {"iPod4,1", Model::iPod4},
    {"iPod5,1", Model::iPod5},
    {"iPod7,1", Model::iPod6},
    {"iPod9,1", Model::iPod7},
    {"iPad2,1", Model::iPad2},
    {"iPad2,2", Model::iPad2},
    {"iPad2,3", Model::iPad2},
    {"iPad2,4", Model::iPad2},
    {"iPad3,1", Model::iPad3},
    {"iPad3,2", Model::iPad3},
    {"iPad3,3", Model::iPad3},
    {"iPad3,4", Model::iPad4},
    {"iPad3,5", Model::iPad4},
    {"iPad3,6", Model::iPad4},
    {"iPad4,1", Model::iPadAir},
    {"iPad4,2", Model::iPadAir},
    {"iPad4,3", Model::iPadAir},
    {"iPad5,3", Model::iPadAir2},
    {"iPad5,4", Model::iPadAir2},
    {"iPad11,3", Model::iPadAir3},
    {"iPad11,4", Model::iPadAir3},
    {"iPad13,1", Model::iPadAir4},
    {"iPad13,2", Model::iPadAir4},
    {"iPad6,11", Model::iPad5},
    {"iPad6,12", Model::iPad5},
    {"iPad7,5", Model::iPad6},
    {"iPad7,6", Model::iPad6},
    {"iPad7,11", Model::iPad7},
    {"iPad7,12", Model::iPad7},
    {"iPad11,6", Model::iPad8},
    {"iPad11,7", Model::iPad8},
    {"iPad2,5", Model::iPadMini},
    {"iPad2,6", Model::iPadMini},
    {"iPad2,7", Model::iPadMini},
    {"iPad4,4", Model::iPadMini2},
    {"iPad4,5", Model::iPadMini2},
    {"iPad4,6", Model::iPadMini2},
    {"iPad4,7", Model::iPadMini3},
    {"iPad4,8", Model::iPadMini3},
    {"iPad4,9", Model::iPadMini3},
    {"iPad5,1", Model::iPadMini4},
    {"iPad5,2", Model::iPadMini4},
    {"iPad11,1", Model::iPadMini5},
    {"iPad11,2", Model::iPadMini5},
    {"iPad6,3", Model::iPadPro9_7},
    {"iPad6,4", Model::iPadPro9_7},
    {"iPad7,3", Model::iPadPro10_5},
    {"iPad7,4", Model::iPadPro10_5},
    {"iPad8,1", Model::iPadPro11},
    {"iPad8,2", Model::iPadPro11},
    {"iPad8,3", Model::iPadPro11},
    {"iPad8,4", Model::iPadPro11},
    {"iPad8,9", Model::iPadPro2_11},
    {"iPad8,10", Model::iPadPro2_11},
    {"iPad6,7", Model::iPadPro12_9},
    {"iPad6,8", Model::iPadPro12_9},
    {"iPad7,1", Model::iPadPro2_12_9},
    {"iPad7,2", Model::iPadPro2_12_9},
    {"iPad8,5", Model::iPadPro3_12_9},
    {"iPad8,6", Model::iPadPro3_12_9},
    {"iPad8,7", Model::iPadPro3_12_9},
    {"iPad8,8", Model::iPadPro3_12_9},
    {"iPad8,11", Model::iPadPro4_12_9},
    {"iPad8,12", Model::iPadPro4_12_9},
    {"iPhone3,1", Model::iPhone4},
    {"iPhone3,2", Model::iPhone4},
    {"iPhone3,3", Model::iPhone4},
    {"iPhone4,1", Model::iPhone4S},
    {"iPhone5,1", Model::iPhone5},
    {"iPhone5,2", Model::iPhone5},
    {"iPhone6,1", Model::iPhone5S},
    {"iPhone6,2", Model::iPhone5S},
    {"iPhone5,3", Model::iPhone5C},
    {"iPhone5,4", Model::iPhone5C},
    {"iPhone7,2", Model::iPhone6},
    {"iPhone7,1", Model::iPhone6Plus},
    {"iPhone8,1", Model::iPhone6S},
    {"iPhone8,2", Model::iPhone6SPlus},
    {"iPhone8,4", Model::iPhoneSE},
    {"iPhone9,1", Model::iPhone7},
    {"iPhone9,3", Model::iPhone7},
    {"iPhone9,2", Model::iPhone7Plus},
    {"iPhone9,4", Model::iPhone7Plus},
    {"iPhone10,1", Model::iPhone8},
    {"iPhone10,4", Model::iPhone8},
    {"iPhone10,2", Model::iPhone8Plus},
    {"iPhone10,5", Model::iPhone8Plus},
    {"iPhone10,3", Model::iPhoneX},
    {"iPhone10,6", Model::iPhoneX},
    {"iPhone11,2", Model::iPhoneXS},
    {"iPhone11,4", Model::iPhoneXSMax},
    {"iPhone11,6", Model::iPhoneXSMax},
    {"iPhone11,8", Model::iPhoneXR},
    {"iPhone12,1", Model::iPhone11},
    {"iPhone12,3", Model::iPhone11Pro},
    {"iPhone12,5", Model::iPhone11ProMax},
    {"iPhone12,8", Model::iPhoneSE2},
    {"iPhone13,1", Model::iPhone12Mini},
    {"iPhone13,2", Model::iPhone12},
    {"iPhone13,3", Model::iPhone12Pro},
    {"iPhone13,4", Model::iPhone12ProMax},
    {"Watch1,1", Model::AppleWatch1},
    {"Watch1,2", Model::AppleWatch1},
    {"Watch2,6", Model::AppleWatchS1},
    {"Watch2,7", Model::AppleWatchS1},
    {"Watch2,3", Model::AppleWatchS2},
    {"Watch2,4", Model::AppleWatchS2},
    {"Watch3,1", Model::AppleWatchS3},
    {"Watch3,2", Model::AppleWatchS3},
    {"Watch3,3", Model::AppleWatchS3},
    {"Watch3,4", Model::AppleWatchS3},
    {"Watch4,1", Model::AppleWatchS4},
    {"Watch4,2", Model::AppleWatchS4},
    {"Watch4,3", Model::AppleWatchS4},
    {"Watch4,4", Model::AppleWatchS4},
    {"Watch5,1", Model::AppleWatchS5},
    {"Watch5,2", Model::AppleWatchS5},
    {"Watch5,3", Model::AppleWatchS5},
    {"Watch5,4", Model::AppleWatchS5},
    {"Watch5,9", Model::AppleWatchSE},
    {"Watch5,10", Model::AppleWatchSE},
    {"Watch5,11", Model::AppleWatchSE},
    {"Watch5,12", Model::AppleWatchSE},
    {"Watch6,1", Model::AppleWatchS6},
    {"Watch6,2", Model::AppleWatchS6},
    {"Watch6,3", Model::AppleWatchS6},
    {"Watch6,4", Model::AppleWatchS6},
    {"AppleTV1,1", Model::AppleTV1},
    {"AppleTV2,1", Model::AppleTV2},
    {"AppleTV3,1", Model::AppleTV3},
    {"AppleTV3,2", Model::AppleTV3},
    {"AppleTV5,3", Model::AppleTV4},
    {"AppleTV6,2", Model::AppleTV_4K},
}};

}  // namespace

// The enumeration's number indexes kRawTexts directly: iPhone12ProMax is 57 and gives "iPhone 12
// Pro Max".
std::string rawText(Model model) {
  const auto index = static_cast<std::size_t>(model);
  // Any number past the table's end yields the last text, "?unrecognized?". A negative number is
  // included, since the cast to an unsigned index makes it huge.
  return index < kRawTexts.size() ? kRawTexts[index] : kRawTexts.back();
}

// Compares whole texts, blanks and case included, so "iPad Air" without its trailing blank finds
// nothing while "iPad Air " gives iPadAir. "?unrecognized?" is found like any other text and gives
// unrecognized.
std::optional<Model> modelFromRawText(std::string_view text) {
  for (std::size_t i = 0; i < kRawTexts.size(); ++i) {
    // The position found is cast back to the enumeration, which relies on kRawTexts keeping the
    // enumeration's order.
    if (text == kRawTexts[i]) return static_cast<Model>(i);
  }
  return std::nullopt;
}

// A view of the static table, valid for the whole process.
std::span<const MachineIdentifier> machineIdentifiers() {
  return kMachineIdentifiers;
}

// A linear scan, exact and case-sensitive: "iPhone13,4" gives iPhone12ProMax, while "iphone13,4"
// or an empty text gives nothing.
std::optional<Model> modelForMachine(std::string_view machine) {
  for (const auto& entry : kMachineIdentifiers) {
    if (machine == entry.identifier) return entry.model;
  }
  return std::nullopt;
}

Model UIDevice::type() {
  auto device = platform::Environment::current().device();
  // Without a device from the environment nothing can be read, so the answer is unrecognized
  // rather than simulator.
  if (!device) return Model::unrecognized;
  const auto model = modelForMachine(device->machine());
  // An identifier the table lacks, such as a newer device's, also becomes unrecognized.
  if (!model) return Model::unrecognized;
  // Real hardware is answered here; only the two simulator identifiers go on to the environment
  // variable.
  if (*model != Model::simulator) return *model;
  // On a simulator the machine reads "i386" or "x86_64", so the simulated device is named by this
  // variable instead.
  const auto simulated = device->environment("SIMULATOR_MODEL_IDENTIFIER");
  if (!simulated) return Model::simulator;
  // A variable of "iPhone13,2" gives iPhone12. One the table lacks falls back to simulator, and so
  // does "x86_64" itself, since it maps to simulator.
  return modelForMachine(*simulated).value_or(Model::simulator);
}

}  // namespace tarvolin
