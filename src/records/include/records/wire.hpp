// The JSON bodies exchanged with the character web service: the requests the client writes, the
// responses it reads strictly (an unknown, repeated or missing key makes a body unreadable), and
// the public draft statuses with their fixed messages. Plain values: no locks, no network.
// The value checks of a response belong to the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace pelmoranth::records {

// ---- requests --------------------------------------------------------------------------------

struct InputUpdateRequest {
  std::optional<std::string> prompt;  // left out of the body when there is no description
  // Unlike the prompt, both flags have no Presence argument in the JSON form below, so their keys
  // are written even when they are false.
  bool expects_reference = false;
  bool rights_confirmed = false;
};

struct CandidateSelectionRequest {
  std::string candidate_id;
};

struct InstallationRequest {
  std::string installation_id;
};

// ---- responses -------------------------------------------------------------------------------

struct CandidateWire {
  std::string id;
  // Kept as free text: a label such as "C" still reads without an error, and refusing it is a
  // value check for the client.
  std::string label;  // "A" or "B"
  std::string image_url;
  bool selected = false;
  friend bool operator==(const CandidateWire&, const CandidateWire&) = default;
};

// One status answer with its candidates nested in it. Reading it proves only the shape of the
// body: nothing here ties the members to each other, so a body with ready true and a status of
// "failed" reads well, as does a selected_candidate_id that names none of the candidates.
struct CharacterStatusWire {
  std::string character_id;
  std::string status;  // a DraftPublicStatus text, checked by the client
  std::string message;
  // The key has to be in the body even when there is no error, with null as its value. A body that
  // leaves the key out is refused, because a missing key is not taken as an empty optional.
  std::optional<std::string> input_error;
  std::vector<CandidateWire> candidates;
  bool reroll_available = false;
  // Null while nothing is selected; as with input_error, the key itself may not be missing.
  std::optional<std::string> selected_candidate_id;
  bool ready = false;
  std::string updated_at;  // RFC 3339
  friend bool operator==(const CharacterStatusWire&, const CharacterStatusWire&) = default;
};

struct InputUpdateWire {
  std::string character_id;
  // The starting 0 never stands in for a missing key, since such a body is refused. A 0 found
  // after a successful read was sent by the service.
  std::uint64_t input_revision = 0;
  std::string updated_at;
};

struct ReferenceUploadWire {
  std::string character_id;
  std::uint64_t input_revision = 0;
  // A false from the service reads as well as a true. Code that needs the upload to have happened
  // must look at the flag and not only at the success of the read.
  bool uploaded = false;
};

struct ReferenceDeleteWire {
  std::string character_id;
  // Like uploaded above, a plain answer that can be false in a readable body.
  bool deleted = false;
  std::uint64_t input_revision = 0;
};

struct RerollWire {
  std::string character_id;
  bool reroll_requested = false;
};

struct SelectionWire {
  std::string character_id;
  std::string selected_candidate_id;
};

// Holds the download secret: the client wipes it once used.
struct DownloadAuthorizationWire {
  std::string character_id;
  // A std::string does not clear its buffer when it is destroyed or moved from, so each copy made
  // of this text needs a wipe of its own.
  std::string download_token;
  std::string expires_at;  // RFC 3339
};

struct ImportCompleteWire {
  // Starts false, so a value that was never filled by a read does not report a finished import.
  bool imported = false;
};

// The body of a refusal. api_error_kind_for_body reads it, picks the error kind from the code
// alone, and wipes both texts before it returns.
struct ApiErrorWire {
  std::string code;
  std::string message;
};

// ---- public draft statuses -------------------------------------------------------------------

enum class DraftPublicStatus {
  // The service's text for a status is the enumerator's name with a lower-case first letter, as in
  // "generatingBase". A new status needs its text and its fixed message in the functions declared
  // below as well, or a response that carries it cannot be matched.
  Draft,
  GeneratingBase,
  AwaitingSelection,
  GeneratingAnimations,
  Packaging,
  Ready,
  ActionRequired,
  UnderReview,
  Failed,
};

// "generatingBase" gives GeneratingBase; any other text gives nothing.
std::optional<DraftPublicStatus> parse_draft_public_status(std::string_view text);
// The opposite direction of parse_draft_public_status: GeneratingBase gives "generatingBase".
std::string_view draft_public_status_text(DraftPublicStatus status);
// The one message a status response may carry with the status ("Character is ready.").
std::string_view draft_public_status_message(DraftPublicStatus status);
// The only refusal text the service may send as `inputError`.
inline constexpr std::string_view accepted_input_error =
    "The provider did not accept these character details. Revise them and try again.";

// ---- JSON forms ------------------------------------------------------------------------------

}  // namespace pelmoranth::records

namespace pelmoranth::json {

// Each JsonRecord below ties the key used in the body to a struct member. The two spellings are
// independent, so a member can be renamed freely, while a changed key breaks the exchange with the
// service.
template <>
struct JsonRecord<records::InputUpdateRequest> {
  static constexpr std::string_view name = "InputUpdateRequest";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // With no prompt set, the body holds just expectsReference and rightsConfirmed. Without
  // OmittedWhenAbsent the prompt key would be sent with null instead.
  static constexpr auto fields = std::make_tuple(
      field("prompt", &records::InputUpdateRequest::prompt, Presence::OmittedWhenAbsent),
      field("expectsReference", &records::InputUpdateRequest::expects_reference),
      field("rightsConfirmed", &records::InputUpdateRequest::rights_confirmed));
};

template <>
struct JsonRecord<records::CandidateSelectionRequest> {
  static constexpr std::string_view name = "CandidateSelectionRequest";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("candidateId", &records::CandidateSelectionRequest::candidate_id));
};

template <>
struct JsonRecord<records::InstallationRequest> {
  static constexpr std::string_view name = "InstallationRequest";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("installationId", &records::InstallationRequest::installation_id));
};

// Also used for each element of CharacterStatusWire::candidates. An explicit specialisation must
// be declared before the first use that would instantiate it, so this one stays ahead of the
// status record.
template <>
struct JsonRecord<records::CandidateWire> {
  static constexpr std::string_view name = "CandidateWire";
  // The refusal reaches outwards: one unknown key in one candidate makes the whole status body
  // unreadable.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("id", &records::CandidateWire::id), field("label", &records::CandidateWire::label),
      field("imageUrl", &records::CandidateWire::image_url),
      field("selected", &records::CandidateWire::selected));
};

template <>
struct JsonRecord<records::CharacterStatusWire> {
  static constexpr std::string_view name = "CharacterStatusWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // All nine keys are required, the two optional members included. If the service adds a tenth,
  // clients with this list refuse its status bodies until the key is added here.
  static constexpr auto fields = std::make_tuple(
      field("characterId", &records::CharacterStatusWire::character_id),
      field("status", &records::CharacterStatusWire::status),
      field("message", &records::CharacterStatusWire::message),
      field("inputError", &records::CharacterStatusWire::input_error),
      field("candidates", &records::CharacterStatusWire::candidates),
      field("rerollAvailable", &records::CharacterStatusWire::reroll_available),
      field("selectedCandidateId", &records::CharacterStatusWire::selected_candidate_id),
      field("ready", &records::CharacterStatusWire::ready),
      field("updatedAt", &records::CharacterStatusWire::updated_at));
};

// The strict form means that a partial answer, such as one with characterId and updatedAt but no
// inputRevision, is an error and not a revision of 0.
template <>
struct JsonRecord<records::InputUpdateWire> {
  static constexpr std::string_view name = "InputUpdateWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::InputUpdateWire::character_id),
                      field("inputRevision", &records::InputUpdateWire::input_revision),
                      field("updatedAt", &records::InputUpdateWire::updated_at));
};

template <>
struct JsonRecord<records::ReferenceUploadWire> {
  static constexpr std::string_view name = "ReferenceUploadWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::ReferenceUploadWire::character_id),
                      field("inputRevision", &records::ReferenceUploadWire::input_revision),
                      field("uploaded", &records::ReferenceUploadWire::uploaded));
};

// Differs from the upload answer in the key "deleted" in place of "uploaded", so neither body can
// be read as the other by mistake.
template <>
struct JsonRecord<records::ReferenceDeleteWire> {
  static constexpr std::string_view name = "ReferenceDeleteWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::ReferenceDeleteWire::character_id),
                      field("deleted", &records::ReferenceDeleteWire::deleted),
                      field("inputRevision", &records::ReferenceDeleteWire::input_revision));
};

template <>
struct JsonRecord<records::RerollWire> {
  static constexpr std::string_view name = "RerollWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::RerollWire::character_id),
                      field("rerollRequested", &records::RerollWire::reroll_requested));
};

template <>
struct JsonRecord<records::SelectionWire> {
  static constexpr std::string_view name = "SelectionWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::SelectionWire::character_id),
                      field("selectedCandidateId", &records::SelectionWire::selected_candidate_id));
};

// An error while reading can come after some members were filled, so a failed read gives no ground
// to assume that the token never reached memory.
template <>
struct JsonRecord<records::DownloadAuthorizationWire> {
  static constexpr std::string_view name = "DownloadAuthorizationWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::DownloadAuthorizationWire::character_id),
                      field("downloadToken", &records::DownloadAuthorizationWire::download_token),
                      field("expiresAt", &records::DownloadAuthorizationWire::expires_at));
};

template <>
struct JsonRecord<records::ImportCompleteWire> {
  static constexpr std::string_view name = "ImportCompleteWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("imported", &records::ImportCompleteWire::imported));
};

// Strictness has a visible effect here: an error body with a third key does not read, and
// api_error_kind_for_body then answers Rejected, whatever the code says.
template <>
struct JsonRecord<records::ApiErrorWire> {
  static constexpr std::string_view name = "ApiErrorWire";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("code", &records::ApiErrorWire::code),
                                                 field("message", &records::ApiErrorWire::message));
};

}  // namespace pelmoranth::json
