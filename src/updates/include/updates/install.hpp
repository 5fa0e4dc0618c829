// The per-user install layout and the install of a verified release into it.
// Under the prefix (by default ~/.local) every version has its folder
// lib/pelmoranth/<version>/ holding the executable "pelmoranth" and what the
// build installs beside it, and bin/pelmoranth is a link to the current
// version's executable (the desktop entry and the login entry name the link).
// An install unpacks into a fresh folder, refusing anything but plain files and
// folders inside it, syncs it, then renames a new link over the old one, so a
// crash leaves either version whole. The previous version stays for one
// roll-back; older ones are removed. No state: the update controller runs one
// install at a time, and the install lock keeps another copy of the program
// from sweeping away what this one is still writing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/descriptor.hpp"
#include "files/file_system.hpp"

namespace pelmoranth::updates {

struct UnpackCaps {
  std::uint64_t bytes = 1024ULL * 1024 * 1024;  // of all files together
  std::uint64_t entries = 10'000;
  std::size_t depth = 32;  // parts of one entry's name
};
inline constexpr std::string_view executable_name = "pelmoranth";

struct InstallLayout {
  std::filesystem::path prefix;

  [[nodiscard]] std::filesystem::path versions_folder() const {
    return prefix / "lib" / "pelmoranth";
  }
  [[nodiscard]] std::filesystem::path launcher() const { return prefix / "bin" / "pelmoranth"; }
};

// The layout this process runs from: its executable is
// <prefix>/lib/pelmoranth/<version>/pelmoranth and <prefix>/bin/pelmoranth is a
// link. None for any other copy (a build folder, say).
[[nodiscard]] std::optional<InstallLayout> install_layout_of(
    const std::filesystem::path& executable);
[[nodiscard]] std::optional<InstallLayout> running_install_layout();

// Takes the layout's install lock, held until the descriptor is closed (another
// process installing is refused), and removes what killed or refused earlier
// runs left behind: staging folders, downloads and staged launcher links.
[[nodiscard]] std::expected<files::UniqueFd, std::string> prepare_install(
    const InstallLayout& layout);

// Unpacks the gzip'd tar open at `descriptor` into the new folder `destination`
// (its parent must exist). Refuses absolute names, "..", links, devices and
// every other kind but regular files and folders, a name given twice, and sizes,
// counts or depths beyond the caps; on refusal the folder is gone.
[[nodiscard]] std::expected<void, std::string> unpack_release_archive(
    int descriptor, const std::filesystem::path& destination, UnpackCaps caps = {});

// Unpacks the verified archive as `version` and points the launcher at it. Once
// the launcher is switched the install has happened, whether or not `files`
// then manages to flush the link's folder.
[[nodiscard]] std::expected<void, std::string> install_release_archive(
    int descriptor, const InstallLayout& layout, std::string_view version,
    files::FileSystem& files = *files::posix_file_system());

}  // namespace pelmoranth::updates
