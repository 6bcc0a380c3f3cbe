#include "platform/storage/SecureStore.hpp"

#include <sys/stat.h>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

FileSecureStore::FileSecureStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

bool FileSecureStore::ensureFolder() const {
  if (!makeFolders(folder_)) return false;
  return ::chmod(folder_.c_str(), 0700) == 0;
}

bool FileSecureStore::set(const std::string& item, const std::string& secret) {
  if (!isSafeFileName(item)) return false;
  std::lock_guard lock(mutex_);
  return ensureFolder() && writeFileAtomically(folder_ / item, secret, 0600);
}

std::optional<std::string> FileSecureStore::get(const std::string& item) const {
  if (!isSafeFileName(item)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return readFile(folder_ / item);
}

bool FileSecureStore::remove(const std::string& item) {
  if (!isSafeFileName(item)) return false;
  std::lock_guard lock(mutex_);
  std::error_code error;
  std::filesystem::remove(folder_ / item, error);
  return !error;
}

}  // namespace tarvolin::platform
