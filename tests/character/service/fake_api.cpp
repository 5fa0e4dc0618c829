/*
 * Plays the package download without a network: it asks the script for a refusal first, then
 * writes the prepared bytes to a file and rewinds it, so that the caller reads from the start.
 */
#include <fcntl.h>
#include <unistd.h>

#include "service_fixture.hpp"

namespace pelmoranth::test_support::character_service {

character::client::ApiResult<character::client::DownloadedPackage>
FakeApi::download_character_package(const records::DownloadAuthorizationWire& authorization,
                                    const std::filesystem::path& folder) const {
  if (auto refused = answer("download", authorization.character_id); !refused)
    co_return std::unexpected(refused.error());
  const auto path = folder / "download-test.partial";
  // O_EXCL makes a second download fail while the first one's file is still there.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) co_return std::unexpected(Api::Network);
  if (!package.empty() &&
      ::write(fd, package.data(), package.size()) != static_cast<ssize_t>(package.size())) {
    co_return std::unexpected(Api::Network);
  }
  ::lseek(fd, 0, SEEK_SET);
  co_return character::client::DownloadedPackage(fd, path);
}

}  // namespace pelmoranth::test_support::character_service
