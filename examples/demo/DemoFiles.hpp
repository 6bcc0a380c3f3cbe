// The files the demo's options name, checked before anything starts, and the files it writes.
#pragma once

#include <filesystem>
#include <string>

namespace tarvolin::demo {

/// What the demo does with a file an option names.
enum class FileUse { Read, Write, Run };

/// Why the file cannot be used so ("it does not exist", "it is a folder", ...); empty when it
/// can. A file to write need not exist yet: its folder must. Reads and writes nothing.
std::string fileProblem(const std::filesystem::path& file, FileUse use);

/// Writes the whole text to the file, made with `mode` when `flags` (open(2)'s) create it;
/// false, with the system's reason in `reason`, when any step fails.
bool writeWholeFile(const std::filesystem::path& file, const std::string& text, int flags,
                    unsigned mode, std::string& reason);

}  // namespace tarvolin::demo
