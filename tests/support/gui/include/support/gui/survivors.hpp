// What a harness program watches past the end of its shell: objects the shell owned, each held by a
// weak reference, and the one line it writes of those still alive into the file
// "--survivors-file=<path>" names. The shell owns its services, so none may outlive it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelmoranth::test_support::gui {

using Watched = std::vector<std::pair<std::string, std::weak_ptr<const void>>>;

// The path "--survivors-file=<path>" names among the arguments; empty when none does.
[[nodiscard]] std::string survivors_file(int argc, char** argv);

// Appends "services alive after the event loop: " and the names of the watched objects still
// alive, or "none", as one line to the file.
void report_survivors(const std::string& path, const Watched& watched);

}  // namespace pelmoranth::test_support::gui
