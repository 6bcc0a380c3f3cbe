// The secure credential store stand-in: secret texts by item name, kept out of the settings.
//
// One file per item (mode 0600) in a folder of mode 0700, replaced atomically: a reader, also
// one in a process killed right after `set` returned, sees the old or the new whole secret; the
// file reaches the disk itself shortly after, from the background syncer. Item names are
// letters, digits, '.', '_' and '-' only, and never the name of a temporary copy
// ("<item>.tmp.<process id>.<number>"); any other name is refused (set and remove answer false,
// get answers absent). Temporary copies that a write cut short left behind are removed when the
// store is made and, for one item, when that item is removed. An item's file is read only when
// it is a regular file of at most kMostSecretBytes, never through a link at its name; anything
// else reads as absent, with a console line (readKeptFile), and `set` refuses a longer secret.
// Safe from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tarvolin::platform {

class SecureStore {
 public:
  virtual ~SecureStore() = default;
  virtual bool set(const std::string& item, const std::string& secret) = 0;
  virtual std::optional<std::string> get(const std::string& item) const = 0;
  /// True when the item is gone afterwards (also when there was none); its stale temporary
  /// copies go too.
  virtual bool remove(const std::string& item) = 0;
};

class FileSecureStore final : public SecureStore {
 public:
  explicit FileSecureStore(std::filesystem::path folder);

  bool set(const std::string& item, const std::string& secret) override;
  std::optional<std::string> get(const std::string& item) const override;
  bool remove(const std::string& item) override;

  /// The longest secret kept.
  static constexpr std::size_t kMostSecretBytes = std::size_t{1} << 20;

 private:
  bool ensureFolder() const;

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
};

}  // namespace tarvolin::platform
