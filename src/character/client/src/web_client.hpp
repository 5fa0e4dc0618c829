// The client object behind CharacterApiClient: the API base address, the two HTTPS clients and the
// candidate image cache. The shared routines of every operation live here; each operation's own
// checks live beside it.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <boost/url/url.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "candidate_cache.hpp"
#include "character/client/client.hpp"
#include "crypto/secure_bytes.hpp"
#include "net/https_client.hpp"

namespace pelmoranth::character::client {

using crypto::SecureBytes;
using crypto::view_of;
using net::HttpsClient;
using net::HttpsFailure;
using net::HttpsRequest;
using net::HttpsResponse;

// Internal steps fail with the bare error kind, so one step can hand another's failure up
// unchanged; the public operations answer with ApiResult instead.
template <class T>
using Expected = std::expected<T, CharacterApiErrorKind>;

// Both members are views, so whoever builds a body keeps the text and the bytes alive until the
// task that sends them has finished. An unset content_type is distinct from an empty one.
struct OutgoingBody {
  std::optional<std::string_view> content_type;
  std::string_view bytes;
};

// The operations are const and leave the address, the environment and the pointers as the
// constructor set them. Constness does not reach through a unique_ptr, so a const operation may
// still drive either client.
class CharacterWebClient final : public CharacterApiClient {
 public:
  // Takes sole ownership of the two clients, while the thread pool stays shared with whoever else
  // holds it. Both client parameters have the same type, so swapping them at a call would compile
  // without complaint.
  CharacterWebClient(boost::urls::url api_base, ClientEnvironment environment,
                     std::shared_ptr<boost::asio::thread_pool> io,
                     std::unique_ptr<HttpsClient> request_client,
                     std::unique_ptr<HttpsClient> download_client);

  ApiResult<void> update_draft_inputs(std::string_view character_id, std::string_view draft_token,
                                      records::InputUpdateRequest update) const override;
  ApiResult<void> upload_reference_image(std::string_view character_id,
                                         std::string_view draft_token,
                                         std::span<const std::byte> image) const override;
  ApiResult<void> delete_reference_image(std::string_view character_id,
                                         std::string_view draft_token) const override;
  ApiResult<records::CharacterStatus> fetch_draft_status(
      std::string_view character_id, std::string_view draft_token) const override;
  ApiResult<void> request_draft_reroll(std::string_view character_id,
                                       std::string_view draft_token) const override;
  ApiResult<void> select_draft_candidate(std::string_view character_id,
                                         std::string_view draft_token,
                                         std::string_view candidate_id) const override;
  ApiResult<records::DownloadAuthorizationWire> authorize_package_download(
      std::string_view character_id, std::string_view draft_token,
      std::string_view installation_id) const override;
  ApiResult<void> complete_package_import(std::string_view character_id,
                                          std::string_view draft_token,
                                          std::string_view installation_id) const override;
  // Takes the record that authorize_package_download yields, which is why this operation alone has
  // no character id or draft token among its parameters.
  ApiResult<DownloadedPackage> download_character_package(
      const records::DownloadAuthorizationWire& authorization,
      const std::filesystem::path& folder) const override;

 private:
  [[nodiscard]] Expected<boost::urls::url> address_of(std::string_view path) const;
  [[nodiscard]] runtime::Task<Expected<SecureBytes>> read_limited_body(HttpsResponse& response,
                                                                       std::uint64_t cap) const;
  // Answers with a kind rather than an Expected, because there is no success case: a caller comes
  // here once it has decided that the response is an error.
  [[nodiscard]] runtime::Task<CharacterApiErrorKind> map_api_error_response(
      HttpsResponse& response) const;
  [[nodiscard]] runtime::Task<Expected<HttpsResponse>> get_with_retry(
      const boost::urls::url& address, std::string_view authorization) const;
  [[nodiscard]] runtime::Task<void> wait_after(unsigned attempt) const;
  // Wire appears only in the result type and cannot be deduced, so a call has to name it, as in
  // read_record<records::CharacterStatus>(response).
  template <class Wire>
  [[nodiscard]] runtime::Task<Expected<Wire>> read_record(HttpsResponse& response) const;
  // One request through the request client, its answer read as `Wire` and held to `check`.
  template <class Wire, class Check>
  [[nodiscard]] runtime::Task<Expected<Wire>> exchange_once(std::string_view method,
                                                            std::string_view path,
                                                            std::string_view draft_token,
                                                            std::optional<OutgoingBody> body,
                                                            Check check) const;
  [[nodiscard]] runtime::Task<Expected<std::string>> fetch_candidate_image(
      std::string_view character_id, const records::CandidateWire& candidate,
      std::string_view authorization) const;
  // stream_broke is a second output beside the result, written through a reference, so the
  // caller's flag and response must outlive the task.
  [[nodiscard]] runtime::Task<Expected<DownloadedPackage>> receive_package(
      HttpsResponse& response, const std::filesystem::path& folder, bool& stream_broke) const;

  boost::urls::url api_base_;
  ClientEnvironment environment_;
  // Members are destroyed in reverse order, so the cache and both clients go before this share of
  // the pool is released. Keep the pool declared above them.
  std::shared_ptr<boost::asio::thread_pool> io_;
  std::unique_ptr<HttpsClient> request_client_;
  std::unique_ptr<HttpsClient> download_client_;
  // Mutable because const operations may need to change the cache.
  mutable CandidateImageCache candidate_images_;
};

}  // namespace pelmoranth::character::client
