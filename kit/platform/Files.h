#pragma once

// The user's XDG folders and whole-file reads and atomic writes.

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// $XDG_CACHE_HOME, or $HOME/.cache when it is unset, empty or not absolute.
std::filesystem::path xdgCacheHome();
// $XDG_DATA_HOME, or $HOME/.local/share.
std::filesystem::path xdgDataHome();
// $XDG_CONFIG_HOME, or $HOME/.config.
std::filesystem::path xdgConfigHome();

// Writes through a temporary file in the same folder that then replaces `target` in one rename, so a
// reader sees the old file or the whole new one, never a part. The folder must exist. The new file is
// readable by its owner only. Throws std::system_error naming the file.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The whole file. Throws std::system_error naming the file.
std::string readFile(const std::filesystem::path& file);

} // namespace vesk
