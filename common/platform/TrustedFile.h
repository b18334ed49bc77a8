#pragma once
// Small files that the service trusts (its pairing list): read only when they are what the
// service itself wrote, written so that a crash never leaves a half-written file in place.
// Safe from any thread; calls block on the file system only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vx8::platform {

// The file's text when it is a regular file (not a link), owned by root or by this account,
// not writable by others, and at most aMaxSize bytes; nothing otherwise.
std::optional<std::string> ReadTrustedFile(const std::filesystem::path& aPath,
                                           std::size_t aMaxSize);

// Writes aText to aDir/aName atomically and durably: a dot-named temporary file in the same
// folder, fsync, rename over the target, fsync of the folder. Mode 0644. Throws
// std::system_error naming the failing call.
void WriteFileAtomically(const std::filesystem::path& aDir, const std::string& aName,
                         const std::string& aText);

// Makes aDir (and its parents) exist with aMode when it is created. Throws std::system_error.
void EnsureDirectory(const std::filesystem::path& aDir, unsigned aMode);

}  // namespace vx8::platform
