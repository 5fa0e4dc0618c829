// Walks over folder trees that hold a few descriptors whatever their depth: an unpacked update, or
// the leftover of a refused one that may nest a thousand folders, must be flushed and removed under
// the usual limit of 1,024 open files. A walk climbs back through ".." and checks that it reached
// the folder it came from. No state, no locks.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace pelmoranth::updates {

// Flushes every folder of the tree at `root`, deepest first, and `root` itself.
[[nodiscard]] std::expected<void, std::error_code> sync_tree(const std::filesystem::path& root);

// Removes what `path` names, a folder with everything in it, a file or a link (never what a link
// points at); a missing path is no error.
[[nodiscard]] std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

}  // namespace pelmoranth::updates
