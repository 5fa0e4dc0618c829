// The update facility and the program's one UpdateBackend over it. The facility
// reads the release description from the feed, downloads the newer release's
// archive into an exclusive temporary file, verifies its minisign signature
// before anything is unpacked, installs it into the per-user layout
// (install.hpp) and points the launcher at it. All HTTPS goes through the
// program's one HTTPS transport (net/https_client.hpp): certificates always
// checked, one deadline per exchange; the size caps are this facility's.
// Start-up builds the controller over make_update_backend({events,
// facility_settings(context), restart}), tells it of the reminders on screen,
// and runs run_update_operation(false) as the start-up check. No locks of its
// own: the controller runs one check or install at a time, and an install holds
// the layout's install lock (install.hpp) against another process. The
// signature's trusted comment must name the version the feed offers, so the
// unsigned feed cannot pass an old release off as a newer one.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "runtime/events.hpp"
#include "updates/backend.hpp"
#include "updates/install.hpp"
#include "updates/release.hpp"

namespace pelmoranth::updates {

inline constexpr std::uint64_t artifact_size_cap = 256ULL * 1024 * 1024;

struct FacilitySettings {
  std::string endpoint;    // the release description's HTTPS address
  std::string public_key;  // base64 of the minisign public-key file
  std::string current_version;
  std::optional<std::string> trusted_ca_pem;  // none: the system's CA store
  std::optional<InstallLayout> layout;        // none: this copy cannot install updates
  std::chrono::milliseconds description_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(15)};
};

// The configuration's feed, key and version, and the layout this process runs
// from. A test build may replace the feed, key and CA with those of a loopback
// feed (src/app's automation wiring); a release build never does.
[[nodiscard]] FacilitySettings facility_settings(const config::ApplicationContext& context);

class UpdateFacility {
 public:
  // Fails with a sentence when the feed address or the public key is unusable.
  [[nodiscard]] static std::expected<std::shared_ptr<const UpdateFacility>, std::string> create(
      FacilitySettings settings, std::shared_ptr<boost::asio::thread_pool> io);

  // The release this platform should update to, none when the feed offers
  // nothing newer.
  [[nodiscard]] virtual runtime::Task<std::expected<std::optional<Release>, std::string>> check()
      const = 0;
  [[nodiscard]] virtual runtime::Task<std::expected<void, std::string>> download_and_install(
      const Release& release) const = 0;

  virtual ~UpdateFacility() = default;
};

// Asks the shell to end the event loop and run `launcher` with the program's
// arguments.
using RestartRequest = std::function<void(const std::filesystem::path& launcher)>;

struct UpdateBackendParts {
  std::shared_ptr<runtime::EventEmitter> events;  // they carry "update-available"
  FacilitySettings settings;
  RestartRequest restart;
};

[[nodiscard]] std::shared_ptr<UpdateBackend> make_update_backend(UpdateBackendParts parts);

}  // namespace pelmoranth::updates
