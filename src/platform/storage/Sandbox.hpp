// The host's sandbox: the folders the library keeps its files in, under one root.
#pragma once

#include <filesystem>

namespace tarvolin::platform {

class Sandbox {
 public:
  explicit Sandbox(std::filesystem::path root);

  /// TARVOLIN_HOME when set, else $XDG_DATA_HOME/tarvolin, else ~/.local/share/tarvolin.
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return root_; }
  // Each folder is created (mode 0700) when first asked for.
  std::filesystem::path documents() const;
  std::filesystem::path library() const;
  std::filesystem::path caches() const;
  std::filesystem::path preferences() const;

 private:
  std::filesystem::path folder(const std::filesystem::path& relative) const;

  std::filesystem::path root_;
};

}  // namespace tarvolin::platform
