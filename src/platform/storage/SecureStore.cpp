#include "platform/storage/SecureStore.hpp"

#include <sys/stat.h>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {
// A name that could be taken for a temporary copy is no item name, so cleaning up copies can
// never remove an item.
bool isItemName(const std::string& item) {
  return isSafeFileName(item) && !isTemporaryFileName(item);
}
}  // namespace

FileSecureStore::FileSecureStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  // Copies of secrets left by writes that were cut short.
  removeStaleTemporaries(folder_);
}

bool FileSecureStore::ensureFolder() const {
  // A link to a folder is followed, as for every folder of the sandbox: the folder it points to
  // holds the secrets, so that one is narrowed.
  if (!makeFolders(folder_)) return false;
  return ::chmod(folder_.c_str(), 0700) == 0;
}

bool FileSecureStore::set(const std::string& item, const std::string& secret) {
  if (!isItemName(item) || secret.size() > kMostSecretBytes) return false;
  std::lock_guard lock(mutex_);
  // Synced after the call: a reader and a killed process already see the whole new secret.
  return ensureFolder() &&
         writeFileAtomically(folder_ / item, secret, 0600, FileSync::InBackground);
}

std::optional<std::string> FileSecureStore::get(const std::string& item) const {
  if (!isItemName(item)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return readKeptFile(folder_ / item, kMostSecretBytes);
}

bool FileSecureStore::remove(const std::string& item) {
  if (!isItemName(item)) return false;
  std::lock_guard lock(mutex_);
  std::error_code error;
  std::filesystem::remove(folder_ / item, error);
  removeStaleTemporaries(folder_, item);
  return !error;
}

}  // namespace tarvolin::platform
