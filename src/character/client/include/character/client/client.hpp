// The HTTPS client of the character web service: every request, limit, retry and check of its
// answers, over the transport of net/https_client.hpp. Owns two HTTPS clients (30-second and
// 120-second deadlines) with their connection pools and the candidate image cache, whose plain
// mutex is held only for one lookup or one change, never across a request. It must never turn
// certificate checks off, follow a redirect off its origin, or let a token, an Authorization value
// or an answer body reach a log or an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/network_file.hpp"
#include "records/character_views.hpp"
#include "records/client_errors.hpp"
#include "records/wire.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::client {

using records::CharacterApiErrorKind;

template <class T>
using ApiResult = runtime::Task<std::expected<T, CharacterApiErrorKind>>;

// A downloaded package in its exclusive network file, positioned at its start. Releasing it closes
// and deletes the file.
using DownloadedPackage = net::NetworkFile;

// The operations of the web service, in the service's order. Arguments are borrowed: the caller
// keeps them, and the client itself, alive until the task completes. Identifiers are used byte for
// byte as passed. Any number of tasks may run at once, on any threads of the runtime.
class CharacterApiClient {
 public:
  virtual ~CharacterApiClient() = default;

  virtual ApiResult<void> update_draft_inputs(std::string_view character_id,
                                              std::string_view draft_token,
                                              records::InputUpdateRequest update) const = 0;
  virtual ApiResult<void> upload_reference_image(std::string_view character_id,
                                                 std::string_view draft_token,
                                                 std::span<const std::byte> image) const = 0;
  virtual ApiResult<void> delete_reference_image(std::string_view character_id,
                                                 std::string_view draft_token) const = 0;
  virtual ApiResult<records::CharacterStatus> fetch_draft_status(
      std::string_view character_id, std::string_view draft_token) const = 0;
  virtual ApiResult<void> request_draft_reroll(std::string_view character_id,
                                               std::string_view draft_token) const = 0;
  virtual ApiResult<void> select_draft_candidate(std::string_view character_id,
                                                 std::string_view draft_token,
                                                 std::string_view candidate_id) const = 0;
  virtual ApiResult<records::DownloadAuthorizationWire> authorize_package_download(
      std::string_view character_id, std::string_view draft_token,
      std::string_view installation_id) const = 0;
  virtual ApiResult<void> complete_package_import(std::string_view character_id,
                                                  std::string_view draft_token,
                                                  std::string_view installation_id) const = 0;
  virtual ApiResult<DownloadedPackage> download_character_package(
      const records::DownloadAuthorizationWire& authorization,
      const std::filesystem::path& folder) const = 0;
};

// What the client needs from the rest of the program. Tests shorten the deadlines and hand in their
// own CA; production leaves the CA empty, which means the system's CA store.
struct ClientEnvironment {
  std::shared_ptr<runtime::Runtime> runtime;    // the waits between attempts
  std::shared_ptr<const runtime::Clock> clock;  // the wall clock the waits' jitter comes from
  std::optional<std::string> trusted_ca_pem;
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::seconds(120)};
};

// Builds the client for an https base address whose path is the root. Fails with InvalidResponse
// for an address that is not acceptable and with Network when an HTTPS client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<const CharacterApiClient>, CharacterApiErrorKind>
parse_api_base_url(std::string_view text, ClientEnvironment environment);

}  // namespace pelmoranth::character::client
