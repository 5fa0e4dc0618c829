// The exclusive "network-XXXXXX" file a package download streams into: created only when the
// name is free, never through a link, and deleted whenever it is released.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "character/client/client.hpp"

namespace pelmoranth::character::client {

// What every such file's name starts with, so that leftovers of a killed run can be found.
inline constexpr std::string_view network_file_prefix = "network-";

// Creates the file in `folder`, drawing another random name while the name is taken.
[[nodiscard]] std::expected<DownloadedPackage, std::error_code> create_network_file(
    const std::filesystem::path& folder);

}  // namespace pelmoranth::character::client
