// Small file helpers shared by the stand-ins that keep state on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin::platform {

/// Replaces the file with the data so that a reader sees either the old or the new content:
/// writes a temporary file beside it with the mode, fsyncs it, renames it over the target and
/// fsyncs the folder. False when any step fails (the old content is then left as it was).
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         unsigned mode = 0600);

/// True when the file name is one that writeFileAtomically gives its temporary copies
/// ("<target>.tmp.<process id>.<number>").
bool isTemporaryFileName(const std::string& name);

/// Removes the temporary copies that interrupted writeFileAtomically calls left in the folder
/// (only those of the target file when one is named): copies of processes that have ended and
/// of this one. Call it while this process writes none of those files.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::optional<std::string>& target = std::nullopt);

/// Makes sure a database file exists with mode 0600 before SQLite opens it (SQLite gives its
/// -wal and -shm files the database file's mode), and narrows any of those left beside it.
void prepareDatabaseFile(const std::filesystem::path& file);

/// Appends the data to the end of the file in one write sequence, creating the file with the
/// mode when it is missing (an existing file keeps its mode). False when any step fails. Callers
/// that append from several threads serialise their calls so whole records stay together.
bool appendToFile(const std::filesystem::path& path, std::string_view data, unsigned mode = 0600);

/// The whole file, or absent when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

/// Letters, digits, '.', '_' and '-', not empty and not "." or "..": safe as a file name.
bool isSafeFileName(const std::string& name);

/// Creates the folder and its missing parents with mode 0700 (existing folders keep theirs).
bool makeFolders(const std::filesystem::path& path);

}  // namespace tarvolin::platform
