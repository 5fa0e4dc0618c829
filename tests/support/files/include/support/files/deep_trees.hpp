// Folder trees deeper than a process may hold descriptors for, and a child process that works
// under the usual open-file limit, for tests of whatever walks such trees.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace pelmoranth::test_support::files {

// Runs `work` in a child process whose open-file limit is the usual 1,024 and answers the text it
// returned; the limit goes with the child.
std::string under_usual_file_limit(const std::function<std::string()>& work);

// `depth` folders named "d", one inside the other, the first at `top`, with a file in the deepest;
// made a level at a time, since the whole path outgrows what one call may name. False when a step
// failed.
[[nodiscard]] bool make_nested_folders(const std::filesystem::path& top, int depth);

}  // namespace pelmoranth::test_support::files
