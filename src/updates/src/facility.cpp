/*
 * Fetches a release description from the update feed and, on request, downloads, verifies and
 * installs the release it names. The backend builds a new facility for each check; a newer release
 * comes back as a handle that shares ownership of that facility, and installing through the handle
 * runs the facility's download. The download path takes the install lock, streams the archive into
 * a file, verifies its signature and compares the signed comment with the version before anything
 * is unpacked. Failures travel back as sentences in std::expected.
 */
#include "updates/facility.hpp"

#include <unistd.h>

#include <boost/url/parse.hpp>

#include <cerrno>
#include <charconv>
#include <utility>

#include "files/descriptor.hpp"
#include "json/json.hpp"
#include "net/addresses.hpp"
#include "net/https_client.hpp"
#include "net/network_file.hpp"
#include "updates/minisign.hpp"
#include "updates/records.hpp"

namespace pelmoranth::updates {
namespace {

using net::HttpsClient;
using net::HttpsRequest;
using net::HttpsResponse;

const std::string not_installed_text =
    "this copy of Pelmoranth does not run from its per-user installation, so "
    "it cannot install updates";

// Accepts an absolute address with the https scheme, a host and no user name or password. The
// parse result only refers to the caller's text, so an owning copy is returned.
std::expected<boost::urls::url, std::string> https_address(std::string_view text,
                                                           std::string_view what) {
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https ||
      parsed->encoded_host().empty() || parsed->has_userinfo()) {
    return std::unexpected(std::string(what) + " is not an HTTPS address");
  }
  return boost::urls::url(*parsed);
}

// The declared length, when there is one, must be a number within the cap.
bool declared_within(const HttpsResponse& response, std::uint64_t cap) {
  const auto declared = response.header("Content-Length");
  // A missing length is let through here because the read loops count the bytes that really
  // arrive.
  if (!declared) return true;
  std::uint64_t length = 0;
  const auto [end, error] =
      std::from_chars(declared->data(), declared->data() + declared->size(), length);
  // The whole value has to be digits. With a cap of 100, "100" passes and "101" fails; "12x" fails
  // because parsing stops at the x, and a number too large for 64 bits fails through the error
  // code.
  return error == std::errc() && end == declared->data() + declared->size() && length <= cap;
}

// Built outside any coroutine: GCC 12 mis-moves members of aggregates
// initialised inside one.
HttpsRequest get_request(const boost::urls::url& address) {
  HttpsRequest request;
  request.method = "GET";
  request.address = address;
  return request;
}

// Its methods are const and the settings are not changed after construction, so one facility can
// serve the check and, later, an install through a handle.
class FeedFacility final : public UpdateFacility {
 public:
  FeedFacility(FacilitySettings settings, std::shared_ptr<boost::asio::thread_pool> io,
               boost::urls::url endpoint, MinisignPublicKey key,
               std::unique_ptr<HttpsClient> feed_client)
      : settings_(std::move(settings)),
        io_(std::move(io)),
        endpoint_(std::move(endpoint)),
        key_(key),
        feed_client_(std::move(feed_client)) {}

  // Reads the whole description into memory within its cap, then lets newer_release judge it
  // against the running version. An empty optional means there is nothing to offer, which is not
  // an error.
  runtime::Task<std::expected<std::optional<Release>, std::string>> check() const override {
    const HttpsRequest request = get_request(endpoint_);
    auto response = co_await feed_client_->send(request);
    if (!response) co_return std::unexpected(std::string("the update feed could not be reached"));
    if (response->status() != 200) {
      co_return std::unexpected("the update feed answered with the status " +
                                std::to_string(response->status()));
    }
    const std::string too_large = "the update feed's release description is larger than 64 KiB";
    // Refuses an oversized answer before reading its body; the loop below still enforces the cap
    // when the length is missing or wrong.
    if (!declared_within(*response, release_description_cap)) co_return std::unexpected(too_large);
    std::string description;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) co_return std::unexpected(std::string("the update feed's answer broke off"));
      // An empty chunk marks the end of the body, while a connection that breaks comes back as an
      // error.
      if (chunk->empty()) break;
      // Comparing with the room left avoids an overflowing sum, and the subtraction cannot wrap
      // because the description never grows past the cap. With a cap of 100 and 90 bytes held, a
      // chunk of 10 fits and one of 11 is refused.
      if (chunk->size() > release_description_cap - description.size())
        co_return std::unexpected(too_large);
      description.append(*chunk);
    }
    co_return newer_release(description, settings_.current_version);
  }

  // The order matters: the cheap refusals come first, then the lock, the download, the signature,
  // the version match, and last the unpacking. The caller has to keep the facility alive until the
  // task ends, which FacilityHandle does through its shared pointer.
  runtime::Task<std::expected<void, std::string>> download_and_install(
      const Release& release) const override {
    // Without a recognised layout there is no versions folder to install into, so this fails
    // before any network traffic.
    if (!settings_.layout) co_return std::unexpected(not_installed_text);
    const InstallLayout layout = *settings_.layout;
    const std::string version = release.version;
    const std::string signature = release.signature;
    auto address = https_address(release.url, "the update's download address");
    if (!address) co_return std::unexpected(address.error());
    // The archive may be hosted on another origin than the feed, so it gets a client of its own,
    // built for that origin and with the longer job's own timeout setting.
    auto client = HttpsClient::create(
        {settings_.trusted_ca_pem, settings_.download_timeout, net::origin_of(*address)}, io_);
    if (!client)
      co_return std::unexpected(std::string("the update could not be downloaded: no HTTPS client"));
    // Held in the coroutine frame until the install returns, so a second copy of the program
    // cannot install meanwhile. It has to come before the download file is created, because
    // prepare_install sweeps network files out of the same folder.
    auto lock = prepare_install(layout);
    if (!lock) co_return std::unexpected(lock.error());
    auto file = net::create_network_file(layout.versions_folder());
    if (!file)
      co_return std::unexpected("the update could not be downloaded: " + file.error().message());

    auto downloaded = co_await download_into(**client, *address, file->descriptor());
    if (!downloaded) co_return downloaded;
    // Checks the stored file through the descriptor it was written with, not through a path that
    // could name something else by now. Nothing has been unpacked at this point.
    auto trusted_comment = verify_file_signature(file->descriptor(), signature, key_);
    if (!trusted_comment) co_return std::unexpected(trusted_comment.error());
    // The feed is not signed: only the signature's own word on the version may name the folder
    // and make it current.
    if (*trusted_comment != release_trusted_comment(version)) {
      co_return std::unexpected("the update's signature is not for the version " + version +
                                " on " + std::string(platform_key));
    }
    // The descriptor's offset is wherever the download and verification left it; unpacking rewinds
    // it first.
    co_return install_release_archive(file->descriptor(), layout, version);
  }

 private:
  // Streams the body straight to the descriptor, so memory use does not grow with the size of the
  // archive. On failure a partial file may remain behind the descriptor, and the caller returns
  // without verifying or unpacking it.
  static runtime::Task<std::expected<void, std::string>> download_into(
      const HttpsClient& client, const boost::urls::url& address, int descriptor) {
    const HttpsRequest request = get_request(address);
    auto response = co_await client.send(request);
    if (!response)
      co_return std::unexpected(std::string("the update's download server could not be reached"));
    if (response->status() != 200) {
      co_return std::unexpected("the update's download server answered with the status " +
                                std::to_string(response->status()));
    }
    const std::string too_large = "the update download is larger than 256 MiB";
    if (!declared_within(*response, artifact_size_cap)) co_return std::unexpected(too_large);
    std::uint64_t total = 0;
    for (;;) {
      auto chunk = co_await response->next_chunk();
      if (!chunk) co_return std::unexpected(std::string("the update download broke off"));
      if (chunk->empty()) break;
      // The same room-left comparison as for the description: total never exceeds the cap, so the
      // subtraction cannot wrap.
      if (chunk->size() > artifact_size_cap - total) co_return std::unexpected(too_large);
      // The size check comes before the write, so no more than the cap is ever stored.
      if (!files::write_all(descriptor, *chunk))
        co_return std::unexpected(std::string("the update download could not be stored"));
      total += chunk->size();
    }
    co_return std::expected<void, std::string>{};
  }

  FacilitySettings settings_;
  std::shared_ptr<boost::asio::thread_pool> io_;
  boost::urls::url endpoint_;
  MinisignPublicKey key_;
  // Built for the feed's origin and used only for descriptions; downloads make their own client.
  std::unique_ptr<HttpsClient> feed_client_;
};

// Binds a release to the facility that found it. Sharing ownership keeps the settings and key
// alive for a later install, even after another check has built a new facility.
class FacilityHandle final : public UpdateHandle {
 public:
  FacilityHandle(std::shared_ptr<const UpdateFacility> facility, Release release)
      : facility_(std::move(facility)), release_(std::move(release)) {}

  UpdateInfo read_update_info() const override {
    return UpdateInfo{
        .version = release_.version, .body = release_.notes, .date = release_.date_text};
  }
  runtime::Task<std::expected<void, std::string>> begin_update_install() const override {
    co_return co_await facility_->download_and_install(release_);
  }

 private:
  std::shared_ptr<const UpdateFacility> facility_;
  Release release_;
};

// The settings are kept unparsed and turned into a facility on each check, so a bad endpoint or
// key shows up as a failed check rather than at construction. The two-thread pool is shared by
// those facilities.
class FacilityBackend final : public UpdateBackend {
 public:
  explicit FacilityBackend(UpdateBackendParts parts)
      : parts_(std::move(parts)), io_(std::make_shared<boost::asio::thread_pool>(2)) {}

  runtime::Task<UpdateCheckResult> begin_update_check() override {
    auto facility = UpdateFacility::create(parts_.settings, io_);
    if (!facility) co_return std::unexpected(facility.error());
    auto release = co_await (*facility)->check();
    if (!release) co_return std::unexpected(release.error());
    // A null handle is how the controller is told that the check succeeded but found no update; it
    // then moves to NoUpdate.
    if (!*release) co_return std::shared_ptr<const UpdateHandle>();
    co_return std::make_shared<const FacilityHandle>(std::move(*facility), std::move(**release));
  }

  std::expected<void, std::string> emit_update_available(const UpdateInfo& info) override {
    auto payload = json::write_json(info);
    if (!payload) return std::unexpected(payload.error().message);
    // The event is addressed to the main window alone.
    return parts_.events->emit(runtime::event_names::update_available, *payload,
                               runtime::to_window(std::string(config::main_window_label)));
  }

  void restart_application() override {
    // With a layout, the launcher link is passed, which names the new version after an install.
    // Without one an empty path is passed.
    parts_.restart(parts_.settings.layout ? parts_.settings.layout->launcher()
                                          : std::filesystem::path());
  }

 private:
  UpdateBackendParts parts_;
  std::shared_ptr<boost::asio::thread_pool> io_;
};

}  // namespace

// The endpoint list must not be empty, since its first entry is taken without a check. The
// timeouts are not named here and keep the defaults of FacilitySettings.
FacilitySettings facility_settings(const config::ApplicationContext& context) {
  FacilitySettings settings{.endpoint = context.updates.endpoints.front(),
                            .public_key = context.updates.public_key,
                            .current_version = config::version_text(context.package.version),
                            .trusted_ca_pem = std::nullopt,
                            .layout = running_install_layout()};
  return settings;
}

std::expected<std::shared_ptr<const UpdateFacility>, std::string> UpdateFacility::create(
    FacilitySettings settings, std::shared_ptr<boost::asio::thread_pool> io) {
  auto endpoint = https_address(settings.endpoint, "the update feed's address");
  if (!endpoint) return std::unexpected(endpoint.error());
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected(key.error());
  // The client is made before settings and io are moved into the facility below, and io is passed
  // as a copy here because it is needed again.
  auto client = HttpsClient::create(
      {settings.trusted_ca_pem, settings.description_timeout, net::origin_of(*endpoint)}, io);
  if (!client)
    return std::unexpected(std::string("the update feed could not be reached: no HTTPS client"));
  return std::make_shared<const FeedFacility>(std::move(settings), std::move(io),
                                              std::move(*endpoint), *key, std::move(*client));
}

std::shared_ptr<UpdateBackend> make_update_backend(UpdateBackendParts parts) {
  return std::make_shared<FacilityBackend>(std::move(parts));
}

}  // namespace pelmoranth::updates
