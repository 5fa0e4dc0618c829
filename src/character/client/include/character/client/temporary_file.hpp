// The exclusive "network-XXXXXX" file a package download streams into: created only when the
// name is free, never through a link, and deleted whenever it is released.
#pragma once

#include <expected>
#include <filesystem>

#include "character/client/client.hpp"

namespace pelmoranth::character::client {

// Creates the file in `folder`, drawing another random name while the name is taken.
[[nodiscard]] std::expected<DownloadedPackage, std::error_code> create_network_file(
    const std::filesystem::path& folder);

}  // namespace pelmoranth::character::client
