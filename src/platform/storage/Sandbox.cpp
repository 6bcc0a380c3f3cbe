#include "platform/storage/Sandbox.hpp"

#include <cstdlib>

#include "platform/storage/Files.hpp"

namespace tarvolin::platform {

namespace {
const char* nonEmpty(const char* value) {
  return value && *value ? value : nullptr;
}
}  // namespace

Sandbox::Sandbox(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path Sandbox::defaultRoot() {
  if (const char* home = nonEmpty(std::getenv("TARVOLIN_HOME"))) return home;
  if (const char* data = nonEmpty(std::getenv("XDG_DATA_HOME"))) {
    return std::filesystem::path(data) / "tarvolin";
  }
  if (const char* home = nonEmpty(std::getenv("HOME"))) {
    return std::filesystem::path(home) / ".local" / "share" / "tarvolin";
  }
  return std::filesystem::temp_directory_path() / "tarvolin";
}

std::filesystem::path Sandbox::folder(const std::filesystem::path& relative) const {
  auto path = root_ / relative;
  makeFolders(path);
  return path;
}

std::filesystem::path Sandbox::documents() const {
  return folder("Documents");
}
std::filesystem::path Sandbox::library() const {
  return folder("Library");
}
std::filesystem::path Sandbox::caches() const {
  return folder("Library/Caches");
}
std::filesystem::path Sandbox::preferences() const {
  return folder("Library/Preferences");
}

}  // namespace tarvolin::platform
