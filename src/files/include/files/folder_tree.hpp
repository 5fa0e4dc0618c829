// Walks over folder trees that hold a few descriptors whatever their depth: an unpacked update, the
// leftover of a refused one or a character's folder may nest a thousand folders and must still be
// flushed or removed under the usual limit of 1,024 open files. A walk climbs back through ".."
// and checks that it reached the folder it came from. Links are never followed. No state, no locks.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace pelmoranth::files {

// Flushes every folder of the tree at `root`, deepest first, and `root` itself.
[[nodiscard]] std::expected<void, std::error_code> sync_tree(const std::filesystem::path& root);

// Removes what `path` names, a folder with everything in it, a file or a link (never what a link
// points at); a missing path is no error.
[[nodiscard]] std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

// Asked before each entry is removed; an error stops the removal there.
using BeforeRemoval = std::function<std::error_code()>;

// Removes the folder `name` in the folder open at `parent` with everything in it, links inside as
// themselves.
[[nodiscard]] std::expected<void, std::error_code> remove_folder_tree(
    int parent, const std::string& name, const BeforeRemoval& before_removal);

}  // namespace pelmoranth::files
