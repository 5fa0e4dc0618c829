/*
 * Carries out the character service's requests as coroutines and accepts an answer only after
 * checking its status, size and content. Calls that change a draft go through exchange_once and
 * are sent a single time; status and image reads go through get_with_retry, and the package
 * download has its own retry loop. A download needs the record from authorize_package_download
 * first. The cache of candidate images is the state that calls on one client share and change.
 * Text passed as a view must stay alive until the returned task has finished.
 */
#include "web_client.hpp"

#include <unistd.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

#include "character/client/rules.hpp"
#include "crypto/base64.hpp"
#include "json/json.hpp"
#include "net/addresses.hpp"
#include "net/network_file.hpp"
#include "records/client_errors.hpp"
#include "records/time_text.hpp"
#include "records/wire.hpp"

namespace pelmoranth::character::client {
namespace {

using Kind = CharacterApiErrorKind;

// Bounds JSON records and error bodies alike; the next two bound one candidate image and one
// package, 2 MiB and 16 MiB.
constexpr std::uint64_t answer_cap = 65'536;
constexpr std::uint64_t candidate_image_cap = 2'097'152;
constexpr std::uint64_t package_cap = 16'777'216;
constexpr std::string_view package_media_type = "application/vnd.pelmoranth.character+zip";
constexpr std::size_t max_time_text_bytes = 64;
// Attempts count from 0, so a request is sent at most three times with two waits between.
constexpr unsigned last_attempt = 2;

bool is_success(unsigned status) {
  return status >= 200 && status <= 299;
}
// 429 and 500 to 599: the service is busy, so a GET may try again.
bool is_retryable(unsigned status) {
  return records::api_error_kind_for_status(static_cast<int>(status)).has_value();
}

// For requests sent once. The retrying loops test BadHead themselves, because there it ends the
// loop while other transport failures lead to another attempt.
Kind transport_kind(HttpsFailure failure) {
  return failure == HttpsFailure::BadHead ? Kind::InvalidResponse : Kind::Network;
}

// The header's bytes are all tab or printable ASCII and equal `expected` exactly.
bool has_media_type(std::optional<std::string_view> value, std::string_view expected) {
  if (!value) return false;
  const bool printable = std::ranges::all_of(*value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
  // The comparison is exact: a parameter after the type, or different letter case, makes the
  // answer unacceptable.
  return printable && *value == expected;
}

// At most 64 bytes of RFC 3339 date-time; a space may stand for the T.
bool is_time_text(std::string_view text) {
  // The length is tested before the text is copied, so an oversized value costs nothing more.
  if (text.size() > max_time_text_bytes) return false;
  std::string normalised(text);
  // Index 10 is the character right after a ten-character year-month-day date. Only that one is
  // changed, so a space elsewhere still reaches the parser.
  if (normalised.size() > 10 && normalised[10] == ' ') normalised[10] = 'T';
  return records::parse_rfc3339(normalised).has_value();
}

// The path has no leading slash and is resolved against the base address. The id is inserted as it
// stands, without escaping, so callers must have checked it with is_uuid_text.
std::string character_path(std::string_view character_id, std::string_view tail) {
  std::string path = "v1/characters/";
  path += character_id;
  path += tail;
  return path;
}

HttpsRequest make_request(std::string_view method, const boost::urls::url& address,
                          const SecureBytes& authorization,
                          const std::optional<OutgoingBody>& body) {
  HttpsRequest request;
  request.method = method;
  request.address = address;
  request.authorization = view_of(authorization);
  if (body) {
    request.content_type = body->content_type;
    request.body = body->bytes;
  }
  return request;
}

// Parses the body and lets it go: its buffer is wiped on release whether the record was valid or
// not.
template <class Wire>
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Expected<Wire> parse_and_release(SecureBytes body) {
  // Taking the body by value makes this function its last owner, so the raw bytes do not outlive
  // the parse.
  auto record = json::read_json<Wire>(view_of(body));
  if (!record) return std::unexpected(Kind::InvalidResponse);
  return std::move(*record);
}

// For records of identifiers already checked as UUID text, which the writer cannot refuse.
std::string json_text_of(const auto& record) {
  auto text = json::write_json(record);
  // A refusal here means a caller broke the precondition, so it is thrown and not returned as an
  // error kind. Free text, as in update_draft_inputs, must call the writer directly and handle its
  // error.
  if (!text) throw std::logic_error(text.error().message);
  return std::move(*text);
}

// Rules of a status answer, in their order; the first that fails makes the answer invalid.
bool is_valid_status(const records::CharacterStatusWire& wire, std::string_view character_id) {
  // The id is compared as text: the same UUID written in another accepted form does not match.
  if (wire.character_id != character_id || wire.candidates.size() > 2) return false;
  // The flag and the status must agree both ways: ready with another status fails, and so does the
  // status "ready" without the flag.
  if (wire.ready != (wire.status == "ready")) return false;
  // An unknown status fails here, before its sentence is looked up; the received message must then
  // equal the sentence for that status.
  const auto status = records::parse_draft_public_status(wire.status);
  if (!status || wire.message != records::draft_public_status_message(*status)) return false;
  // An input error may appear only in the draft status, and only with the one accepted value.
  if (wire.input_error && (status != records::DraftPublicStatus::Draft ||
                           *wire.input_error != records::accepted_input_error)) {
    return false;
  }
  if (!is_time_text(wire.updated_at)) return false;
  const auto& selected = wire.selected_candidate_id;
  // A selection must name a listed candidate, so any selection with an empty candidate list is
  // invalid.
  if (selected) {
    const bool names_candidate =
        std::ranges::any_of(wire.candidates, [&](const auto& c) { return c.id == *selected; });
    if (!is_uuid_text(*selected) || !names_candidate) return false;
  }
  for (std::size_t i = 0; i < wire.candidates.size(); ++i) {
    const auto& candidate = wire.candidates[i];
    if (!is_uuid_text(candidate.id) || (candidate.label != "A" && candidate.label != "B"))
      return false;
    // Compares with the earlier entries only, which covers each pair once. Two candidates must
    // therefore differ in id and be one A and one B.
    for (std::size_t j = 0; j < i; ++j) {
      if (wire.candidates[j].id == candidate.id || wire.candidates[j].label == candidate.label)
        return false;
    }
    // The flag must be set on exactly the selected candidate. Without a selection, a candidate
    // marked as selected makes the whole answer invalid.
    if (candidate.selected != (selected && *selected == candidate.id)) return false;
  }
  return true;
}

// Candidates are left out because their images may first have to be fetched; fetch_draft_status
// appends them one at a time. The record must have passed is_valid_status.
records::CharacterStatus status_without_candidates(const records::CharacterStatusWire& wire) {
  records::CharacterStatus status;
  status.character_id = wire.character_id;
  status.status = wire.status;
  // The table's sentence, which the checks found identical to the received one.
  status.message = wire.message;
  status.input_error = wire.input_error;
  status.reroll_available = wire.reroll_available;
  status.selected_candidate_id = wire.selected_candidate_id;
  status.ready = wire.ready;
  status.updated_at = wire.updated_at;
  return status;
}

// The service's own image address is not passed on: the view gets a data: URL, or an empty string
// when no image is at hand.
records::CandidateView candidate_view(const records::CandidateWire& candidate,
                                      std::string image_url) {
  records::CandidateView view;
  view.id = candidate.id;
  view.label = candidate.label;
  view.image_url = std::move(image_url);
  view.selected = candidate.selected;
  return view;
}

std::string installation_json(std::string_view installation_id) {
  records::InstallationRequest installation;
  installation.installation_id = std::string(installation_id);
  return json_text_of(installation);
}

// Turns a checked answer into bare success for calls whose caller needs no record, and keeps the
// error kind on failure.
template <class T>
Expected<void> without_value(const Expected<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// The token's length limit is the one build_authorization_value applies, so an accepted token
// cannot fail there for its size. Its bytes are examined only there.
bool is_valid_authorization(const records::DownloadAuthorizationWire& wire,
                            std::string_view character_id) {
  return is_uuid_text(wire.character_id) && wire.character_id == character_id &&
         !wire.download_token.empty() && wire.download_token.size() <= max_secret_bytes &&
         is_time_text(wire.expires_at);
}

// A write may take only part of the bytes: if 4 of 10 are written, the loop goes on with the
// remaining 6. An interrupted call is repeated with nothing removed.
bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as failure too; otherwise a write that makes no progress would loop forever.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writing leaves the offset at the end of the file, so without the rewind a reader of this
// descriptor would see no data. The fsync comes first so that a delayed write error still fails
// the download.
bool flush_and_rewind(const DownloadedPackage& file) {
  return ::fsync(file.descriptor()) == 0 && ::lseek(file.descriptor(), 0, SEEK_SET) == 0;
}

}  // namespace

// Takes finished parts and checks nothing. The base must have the path "/", which
// parse_api_base_url sets, because address_of resolves relative paths against it.
CharacterWebClient::CharacterWebClient(boost::urls::url api_base, ClientEnvironment environment,
                                       std::shared_ptr<boost::asio::thread_pool> io,
                                       std::unique_ptr<HttpsClient> request_client,
                                       std::unique_ptr<HttpsClient> download_client)
    : api_base_(std::move(api_base)),
      environment_(std::move(environment)),
      io_(std::move(io)),
      request_client_(std::move(request_client)),
      download_client_(std::move(download_client)) {}

Expected<boost::urls::url> CharacterWebClient::address_of(std::string_view path) const {
  auto address = net::resolve_reference(api_base_, path);
  if (!address) return std::unexpected(Kind::InvalidResponse);
  return std::move(*address);
}

// Collects a body of at most `cap` bytes. The declared length lets an oversized answer be refused
// before any reading, and the count in the loop holds when no length was declared.
runtime::Task<Expected<SecureBytes>> CharacterWebClient::read_limited_body(
    HttpsResponse& response, std::uint64_t cap) const {
  if (!check_content_length(response.header("Content-Length"), cap, true))
    co_return std::unexpected(Kind::InvalidResponse);
  SecureBytes body;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return std::unexpected(Kind::Network);
    // An empty chunk marks the end of the body, so an empty body is a valid result here.
    if (chunk->empty()) co_return body;
    // The body never exceeds the cap, so the subtraction cannot wrap. With a cap of 65,536 and
    // 60,000 bytes held, 5,536 more fit and a chunk of 6,000 is refused before it is copied.
    if (chunk->size() > cap - body.size()) co_return std::unexpected(Kind::InvalidResponse);
    body.insert(body.end(), chunk->begin(), chunk->end());
  }
}

// Chooses the error kind for an answer outside 200 to 299. A retryable status is decided without
// touching the body; for others the body decides, and one that is too long or breaks off counts as
// Rejected.
runtime::Task<Kind> CharacterWebClient::map_api_error_response(HttpsResponse& response) const {
  if (is_retryable(response.status())) co_return Kind::Network;
  const auto body = co_await read_limited_body(response, answer_cap);
  if (!body) co_return Kind::Rejected;
  co_return records::api_error_kind_for_body(view_of(*body));
}

runtime::Task<void> CharacterWebClient::wait_after(unsigned attempt) const {
  const auto since_epoch = environment_.clock->now().instant.time_since_epoch().count();
  // A negative remainder cast to unsigned would become a huge number, hence 0 before the epoch. A
  // count of 5,250,000,000 gives 250,000,000, which makes the wait after attempt 0 last 113 ms.
  const std::uint64_t subsecond =
      since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch % 1'000'000'000);
  co_await runtime::sleep_for(*environment_.runtime, retry_wait(attempt, subsecond));
}

// Sends the same GET up to three times and returns the first success with its body unread, so the
// reading and its limits are the caller's. A body that breaks off later is not retried.
runtime::Task<Expected<HttpsResponse>> CharacterWebClient::get_with_retry(
    const boost::urls::url& address, std::string_view authorization) const {
  HttpsRequest request;
  request.method = "GET";
  request.address = address;
  request.authorization = authorization;
  for (unsigned attempt = 0;; ++attempt) {
    auto response = co_await request_client_->send(request);
    if (!response) {
      // A bad head is final at once, on any attempt; other transport failures use up the attempts.
      if (response.error() == HttpsFailure::BadHead)
        co_return std::unexpected(Kind::InvalidResponse);
      if (attempt == last_attempt) co_return std::unexpected(Kind::Network);
      co_await wait_after(attempt);
      continue;
    }
    if (is_success(response->status())) co_return std::move(*response);
    // Reached with a final status or on the last attempt. A status that is still retryable then
    // ends as Network.
    if (!is_retryable(response->status()) || attempt == last_attempt) {
      const Kind kind = co_await map_api_error_response(*response);
      co_return std::unexpected(kind);
    }
    // The answer stays unread, holding its connection, until the wait is over.
    co_await wait_after(attempt);
  }
}

template <class Wire>
runtime::Task<Expected<Wire>> CharacterWebClient::read_record(HttpsResponse& response) const {
  auto body = co_await read_limited_body(response, answer_cap);
  if (!body) co_return std::unexpected(body.error());
  co_return parse_and_release<Wire>(std::move(*body));
}

// Sends one request and returns its record once `check` has accepted it. Nothing is repeated:
// after a Network error the service may already have acted on the request, so the caller must
// decide whether to send it again.
template <class Wire, class Check>
runtime::Task<Expected<Wire>> CharacterWebClient::exchange_once(std::string_view method,
                                                                std::string_view path,
                                                                std::string_view draft_token,
                                                                std::optional<OutgoingBody> body,
                                                                Check check) const {
  // A bad address or token ends the call here, before anything is sent.
  const auto address = address_of(path);
  if (!address) co_return std::unexpected(address.error());
  const auto authorization = build_authorization_value("Draft", draft_token);
  if (!authorization) co_return std::unexpected(authorization.error());
  // The address, the authorization and the caller's body all stay alive in coroutine frames until
  // the send has finished, so the request may refer to them.
  const HttpsRequest request = make_request(method, *address, *authorization, body);
  auto response = co_await request_client_->send(request);
  if (!response) co_return std::unexpected(transport_kind(response.error()));
  if (!is_success(response->status())) {
    const Kind kind = co_await map_api_error_response(*response);
    co_return std::unexpected(kind);
  }
  auto record = co_await read_record<Wire>(*response);
  // The check runs only on a record that parsed. A wrong id or an unexpected value in an otherwise
  // well-formed answer becomes InvalidResponse.
  if (record && !check(*record)) co_return std::unexpected(Kind::InvalidResponse);
  co_return record;
}

ApiResult<void> CharacterWebClient::update_draft_inputs(std::string_view character_id,
                                                        std::string_view draft_token,
                                                        records::InputUpdateRequest update) const {
  // The id becomes part of the path, so it is checked before the path is built. The other calls of
  // this client that take an id begin the same way.
  if (!is_uuid_text(character_id)) co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/inputs");
  // A description that is not UTF-8 cannot be written as JSON: refuse it before anything is sent.
  const auto json = json::write_json(update);
  if (!json) co_return std::unexpected(Kind::InvalidPrompt);
  const OutgoingBody body{"application/json", *json};
  const auto answer = co_await exchange_once<records::InputUpdateWire>(
      "PATCH", path, draft_token, body, [character_id](const records::InputUpdateWire& wire) {
        // The answer must repeat the id as sent; revision 0 is not accepted as the result of an
        // update.
        return wire.character_id == character_id && wire.input_revision != 0 &&
               is_time_text(wire.updated_at);
      });
  co_return without_value(answer);
}

ApiResult<void> CharacterWebClient::upload_reference_image(std::string_view character_id,
                                                           std::string_view draft_token,
                                                           std::span<const std::byte> image) const {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/reference");
  // No content type is given, so make_request leaves that field unset. The view refers to the
  // caller's bytes, which must not change or go away before the task ends.
  const OutgoingBody body{
      std::nullopt, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())};
  const auto answer = co_await exchange_once<records::ReferenceUploadWire>(
      "PUT", path, draft_token, body, [character_id](const records::ReferenceUploadWire& wire) {
        // A success status alone is not enough: `uploaded` must be true as well.
        return wire.character_id == character_id && wire.input_revision != 0 && wire.uploaded;
      });
  co_return without_value(answer);
}

ApiResult<void> CharacterWebClient::delete_reference_image(std::string_view character_id,
                                                           std::string_view draft_token) const {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/reference");
  // Either value of `deleted` is an answer: there may have been nothing to delete.
  const auto answer = co_await exchange_once<records::ReferenceDeleteWire>(
      "DELETE", path, draft_token, std::nullopt,
      [character_id](const records::ReferenceDeleteWire& wire) {
        return wire.character_id == character_id && wire.input_revision != 0;
      });
  co_return without_value(answer);
}

ApiResult<void> CharacterWebClient::request_draft_reroll(std::string_view character_id,
                                                         std::string_view draft_token) const {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/reroll");
  // The body is a fixed empty object, so no JSON writer and no writer error are involved.
  const OutgoingBody body{"application/json", "{}"};
  const auto answer = co_await exchange_once<records::RerollWire>(
      "POST", path, draft_token, body, [character_id](const records::RerollWire& wire) {
        return wire.character_id == character_id && wire.reroll_requested;
      });
  co_return without_value(answer);
}

ApiResult<void> CharacterWebClient::select_draft_candidate(std::string_view character_id,
                                                           std::string_view draft_token,
                                                           std::string_view candidate_id) const {
  // Both ids are checked, for different reasons: one goes into the path, the other into JSON
  // through json_text_of, which throws if its text cannot be written.
  if (!is_uuid_text(character_id) || !is_uuid_text(candidate_id))
    co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/selection");
  records::CandidateSelectionRequest selection;
  selection.candidate_id = std::string(candidate_id);
  const std::string json = json_text_of(selection);
  const OutgoingBody body{"application/json", json};
  const auto answer = co_await exchange_once<records::SelectionWire>(
      "POST", path, draft_token, body,
      [character_id, candidate_id](const records::SelectionWire& wire) {
        // The service must confirm the very candidate that was asked for, in the same spelling. An
        // answer naming the other one is a failure even with a success status.
        return wire.character_id == character_id && wire.selected_candidate_id == candidate_id;
      });
  co_return without_value(answer);
}

// The record itself is returned here, because download_character_package needs the token in it.
ApiResult<records::DownloadAuthorizationWire> CharacterWebClient::authorize_package_download(
    std::string_view character_id, std::string_view draft_token,
    std::string_view installation_id) const {
  if (!is_uuid_text(character_id) || !is_uuid_text(installation_id))
    co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/download-authorization");
  const std::string json = installation_json(installation_id);
  const OutgoingBody body{"application/json", json};
  co_return co_await exchange_once<records::DownloadAuthorizationWire>(
      "POST", path, draft_token, body,
      [character_id](const records::DownloadAuthorizationWire& wire) {
        return is_valid_authorization(wire, character_id);
      });
}

ApiResult<void> CharacterWebClient::complete_package_import(
    std::string_view character_id, std::string_view draft_token,
    std::string_view installation_id) const {
  if (!is_uuid_text(character_id) || !is_uuid_text(installation_id))
    co_return std::unexpected(Kind::InvalidResponse);
  const std::string path = character_path(character_id, "/import-complete");
  const std::string json = installation_json(installation_id);
  const OutgoingBody body{"application/json", json};
  // This answer is judged by its flag alone: false becomes InvalidResponse although the request
  // itself succeeded.
  const auto answer = co_await exchange_once<records::ImportCompleteWire>(
      "POST", path, draft_token, body,
      [](const records::ImportCompleteWire& wire) { return wire.imported; });
  co_return without_value(answer);
}

// Fetches one image and returns it as a data: URL. The candidate's id goes into the path, so the
// status record must have passed is_valid_status first.
runtime::Task<Expected<std::string>> CharacterWebClient::fetch_candidate_image(
    std::string_view character_id, const records::CandidateWire& candidate,
    std::string_view authorization) const {
  const std::string path = character_path(character_id, "/candidates/" + candidate.id + "/image");
  const auto expected_address = address_of(path);
  // The service may give its address in relative or absolute form; both are resolved against the
  // base before the comparison.
  const auto received_address = net::resolve_reference(api_base_, candidate.image_url);
  // The two must be the same address. The draft token is thus sent only to the path built here,
  // never to another one named in an answer.
  if (!expected_address || !received_address ||
      net::serialize_address(*expected_address) != net::serialize_address(*received_address)) {
    co_return std::unexpected(Kind::InvalidResponse);
  }
  auto response = co_await get_with_retry(*expected_address, authorization);
  if (!response) co_return std::unexpected(response.error());
  if (!has_media_type(response->header("Content-Type"), "image/png"))
    co_return std::unexpected(Kind::InvalidResponse);
  auto body = co_await read_limited_body(*response, candidate_image_cap);
  if (!body) co_return std::unexpected(body.error());
  const std::string_view bytes = view_of(*body);
  // The media type is only a label, so the bytes are decoded as well before they become a URL.
  if (!check_candidate_png(bytes)) co_return std::unexpected(Kind::InvalidResponse);
  // Base64 makes 4 characters of 3 bytes, so an image at the 2 MiB cap gives about 2.8 million
  // characters.
  co_return "data:image/png;base64," + crypto::base64_encode(bytes);
}

// Reads the status, checks it, then completes each candidate with its image from the cache or the
// service. Images are fetched one after another with the authorization built for the status
// request.
ApiResult<records::CharacterStatus> CharacterWebClient::fetch_draft_status(
    std::string_view character_id, std::string_view draft_token) const {
  if (!is_uuid_text(character_id)) co_return std::unexpected(Kind::InvalidResponse);
  const auto authorization = build_authorization_value("Draft", draft_token);
  if (!authorization) co_return std::unexpected(authorization.error());
  const std::string path = character_path(character_id, "/status");
  const auto address = address_of(path);
  if (!address) co_return std::unexpected(address.error());
  auto response = co_await get_with_retry(*address, view_of(*authorization));
  if (!response) co_return std::unexpected(response.error());
  const auto wire = co_await read_record<records::CharacterStatusWire>(*response);
  if (!wire) co_return std::unexpected(wire.error());
  // Must come before the loop below, which puts candidate ids into paths and cache keys.
  if (!is_valid_status(*wire, character_id)) co_return std::unexpected(Kind::InvalidResponse);

  // Images are requested only while a choice is still open. In other states a candidate can get
  // its image from the cache only.
  const bool may_fetch = wire->status == "awaitingSelection" && !wire->selected_candidate_id;
  records::CharacterStatus status = status_without_candidates(*wire);
  for (const records::CandidateWire& candidate : wire->candidates) {
    // An empty string stands for "not cached". It cannot be confused with a stored image, since
    // those start with the data: prefix.
    std::string image_url = candidate_images_.find(character_id, candidate.id).value_or("");
    if (image_url.empty() && may_fetch) {
      auto image = co_await fetch_candidate_image(character_id, candidate, view_of(*authorization));
      // One failed image fails the whole status call. Images stored before it stay in the cache,
      // so a later call need not fetch them again unless they were evicted.
      if (!image) co_return std::unexpected(image.error());
      image_url = *image;
      candidate_images_.insert(character_id, candidate.id, std::move(*image));
    }
    status.candidates.push_back(candidate_view(candidate, std::move(image_url)));
  }
  // Comes after the loop so that this answer can still show cached images. After that the draft's
  // entries only take up places that other drafts could use.
  if (!may_fetch) candidate_images_.forget_draft(character_id);
  co_return status;
}

// Streams one package answer into a new file and returns it rewound to the start. `stream_broke`
// is set only when reading a chunk fails; the caller retries in that case and treats any other
// error as final.
runtime::Task<Expected<DownloadedPackage>> CharacterWebClient::receive_package(
    HttpsResponse& response, const std::filesystem::path& folder, bool& stream_broke) const {
  if (!has_media_type(response.header("Content-Type"), package_media_type))
    co_return std::unexpected(Kind::Package);
  // Done before a file exists. Unlike in read_limited_body, a declared length of zero is refused,
  // because an empty package is no package.
  if (!check_content_length(response.header("Content-Length"), package_cap, false)) {
    co_return std::unexpected(Kind::InvalidResponse);
  }
  // From here on every early return destroys this local owner, so a partial download does not stay
  // in the folder.
  auto file = net::create_network_file(folder);
  if (!file) co_return std::unexpected(Kind::Package);
  std::uint64_t total = 0;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) {
      stream_broke = true;
      co_return std::unexpected(Kind::Network);
    }
    if (chunk->empty()) break;
    // The total never exceeds the cap, so the subtraction cannot wrap. The size test stands first:
    // a chunk that would pass the cap is not written at all.
    if (chunk->size() > package_cap - total || !write_all(file->descriptor(), *chunk)) {
      co_return std::unexpected(Kind::Package);
    }
    total += chunk->size();
  }
  // The total is tested again here because an answer without a declared length can still be empty.
  if (total == 0 || !flush_and_rewind(*file)) co_return std::unexpected(Kind::Package);
  co_return std::move(*file);
}

// Uses the token of the earlier authorization under the scheme "Download" and has its own loop,
// since a body that breaks off midway is also worth another attempt. Each attempt starts from the
// first byte with a new file.
ApiResult<DownloadedPackage> CharacterWebClient::download_character_package(
    const records::DownloadAuthorizationWire& authorization,
    const std::filesystem::path& folder) const {
  std::error_code error;
  // An existing folder is no error, so repeated downloads can share one.
  std::filesystem::create_directories(folder, error);
  if (error) co_return std::unexpected(Kind::Package);
  const auto value = build_authorization_value("Download", authorization.download_token);
  if (!value) co_return std::unexpected(value.error());
  const auto address = address_of("v1/packages/download");
  if (!address) co_return std::unexpected(address.error());
  HttpsRequest request;
  request.method = "GET";
  request.address = *address;
  request.authorization = view_of(*value);
  for (unsigned attempt = 0;; ++attempt) {
    auto response = co_await download_client_->send(request);
    bool retry = false;
    if (!response) {
      // As in get_with_retry, an unreadable head ends the download without another attempt.
      if (response.error() == HttpsFailure::BadHead)
        co_return std::unexpected(Kind::InvalidResponse);
      retry = true;
    } else if (is_retryable(response->status())) {
      retry = true;
    } else if (!is_success(response->status())) {
      const Kind kind = co_await map_api_error_response(*response);
      co_return std::unexpected(kind);
    } else {
      bool stream_broke = false;
      // The answer is passed by reference and stays in this frame while its body is read.
      auto package = co_await receive_package(*response, folder, stream_broke);
      // A failed attempt's file is gone by now: receive_package released it.
      if (package || !stream_broke) co_return package;
      retry = true;
    }
    if (retry && attempt == last_attempt) {
      // A retryable status maps to Network without its body being read, so this way out gives the
      // same kind as the one below. The first test is needed because a failed send has no answer
      // to look at.
      if (response && is_retryable(response->status())) {
        const Kind kind = co_await map_api_error_response(*response);
        co_return std::unexpected(kind);
      }
      co_return std::unexpected(Kind::Network);
    }
    // Only attempts 0 and 1 get here, the two for which retry_wait is defined.
    co_await wait_after(attempt);
  }
}

// Checks the base address, then builds the two HTTPS clients and the web client that owns them. An
// unsuitable address gives InvalidResponse; a client that cannot be created gives Network.
std::expected<std::shared_ptr<const CharacterApiClient>, CharacterApiErrorKind> parse_api_base_url(
    std::string_view text, ClientEnvironment environment) {
  // A missing runtime or clock is a mistake in the calling program, not bad input, so it throws.
  // Without this test wait_after would dereference null at the first retry.
  if (!environment.runtime || !environment.clock)
    throw std::invalid_argument("the client needs a runtime and a clock");
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected(Kind::InvalidResponse);
  boost::urls::url base(*parsed);
  // URL schemes ignore case, so HTTPS in capitals is accepted after lowering.
  const std::string scheme = [&] {
    std::string lowered(base.scheme());
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
  }();
  // Only scheme, host and optional port may be given. A user name, query, fragment or a path such
  // as /api is refused; an empty path and a single slash are equal.
  const bool valid = scheme == "https" && base.has_authority() && !base.encoded_host().empty() &&
                     base.encoded_user().empty() && base.encoded_password().empty() &&
                     !base.has_query() && !base.has_fragment() &&
                     (base.encoded_path().empty() || base.encoded_path() == "/");
  if (!valid) return std::unexpected(Kind::InvalidResponse);
  // Gives both spellings one form, so that relative paths beginning with v1/ resolve directly
  // under the root.
  base.set_encoded_path("/");

  // One pool of four threads serves both clients; shared ownership keeps it alive for the web
  // client as well.
  auto io = std::make_shared<boost::asio::thread_pool>(4);
  const std::string origin = net::origin_of(base);
  // Two clients are needed because the timeout is fixed when a client is created, and downloads
  // have their own. The certificates and the origin are the same for both.
  auto request_client =
      HttpsClient::create({environment.trusted_ca_pem, environment.request_timeout, origin}, io);
  if (!request_client) return std::unexpected(Kind::Network);
  auto download_client =
      HttpsClient::create({environment.trusted_ca_pem, environment.download_timeout, origin}, io);
  if (!download_client) return std::unexpected(Kind::Network);
  // The moves must stay last: the origin and both clients are made from `base` and `environment`,
  // which are given away here.
  return std::make_shared<const CharacterWebClient>(std::move(base), std::move(environment),
                                                    std::move(io), std::move(*request_client),
                                                    std::move(*download_client));
}

}  // namespace pelmoranth::character::client
