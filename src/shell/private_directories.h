#pragma once
// Directories only their owner may enter. The page keeps the signed-in token
// in the web view's local storage, so the program's data directory and the
// web view's data and cache directories must not be readable by other local
// users, whatever the umask or an older run left behind.

#include <expected>
#include <filesystem>
#include <string>

namespace lumivane::shell {

// Makes `dir` a directory with mode 0700: created so when missing (missing
// parents get the default mode), and changed to it when it already exists
// with any other mode. Fails with a text when `dir` cannot be created, is not
// a directory, or its mode cannot be changed.
std::expected<void, std::string> make_owner_only_directory(const std::filesystem::path& dir);

// The same, writing a failure to the log as a warning: the program still
// starts, and WebKit or the database then report a directory they cannot use.
void keep_owner_only(const std::filesystem::path& dir);

}  // namespace lumivane::shell
