// The host's sandbox: the folders the library keeps its files in, under one root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvolin::platform {

class Sandbox {
 public:
  explicit Sandbox(std::filesystem::path root);

  /// A sandbox that keeps no files: every folder it hands out lies below /dev/null, where no
  /// folder can be made and no file opened, so each store fails cleanly instead of writing
  /// somewhere shared.
  static Sandbox refused(std::string problem);

  /// TARVOLIN_HOME when set, else $XDG_DATA_HOME/tarvolin, else $HOME/.local/share/tarvolin.
  /// Absent, with the reason in `problem`, when none of the three is set or the root exists but
  /// is not a folder of this user that only the user may write to: the library never falls back
  /// to a shared folder.
  static std::optional<std::filesystem::path> defaultRoot(std::string* problem = nullptr);

  /// Why the root cannot be used; absent when it is missing (it is made 0700 on first use) or a
  /// folder this user owns that others cannot write to.
  static std::optional<std::string> rootProblem(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  /// False for a refused sandbox; `problem()` then says why.
  bool usable() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // Each folder is created (mode 0700) when first asked for.
  std::filesystem::path documents() const;
  std::filesystem::path library() const;
  std::filesystem::path caches() const;
  std::filesystem::path preferences() const;

 private:
  std::filesystem::path folder(const std::filesystem::path& relative) const;

  std::filesystem::path root_;
  std::string problem_;
};

}  // namespace tarvolin::platform
