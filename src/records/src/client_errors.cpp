/*
 * Sorts failures of the character service into kinds and gives each kind a fixed message. One
 * function judges by the HTTP status alone and leaves many statuses undecided; another judges by
 * the code in the error body and falls back to Rejected. The service's own message text never
 * becomes part of the result.
 */
#include "records/client_errors.hpp"

#include <array>
#include <utility>

#include <sodium.h>

#include "records/wire.hpp"

namespace pelmoranth::records {

std::string character_api_error_message(CharacterApiErrorKind kind) {
  // There is no default label, so a compiler can warn when a new kind has no message here.
  switch (kind) {
    case CharacterApiErrorKind::Network:
      return "the character service is temporarily unavailable";
    case CharacterApiErrorKind::InvalidResponse:
      return "the character service response was invalid";
    case CharacterApiErrorKind::Rejected:
      return "the character request could not be completed";
    case CharacterApiErrorKind::InvalidPrompt:
      return "the character description is invalid";
    case CharacterApiErrorKind::UnsafeRequest:
      return "the character request is not allowed";
    case CharacterApiErrorKind::InvalidReference:
      return "the reference image is invalid";
    case CharacterApiErrorKind::ReferenceTooLarge:
      return "the reference image is too large";
    case CharacterApiErrorKind::UnsupportedReferenceFormat:
      return "the reference image format is unsupported";
    case CharacterApiErrorKind::InvalidReferenceDimensions:
      return "the reference image dimensions are too large";
    case CharacterApiErrorKind::InputsLocked:
      return "the character inputs can no longer be changed";
    case CharacterApiErrorKind::NotReady:
      return "the character is not ready to import";
    case CharacterApiErrorKind::Package:
      return "the character package could not be downloaded";
  }
  // Reached only by a value without a case above; it gets the same text as Rejected.
  return "the character request could not be completed";
}

std::optional<CharacterApiErrorKind> api_error_kind_for_status(int status) {
  // For example, 429 and 503 give Network, while 404 gives nothing and leaves the kind open.
  if (status == 429 || (status >= 500 && status <= 599)) return CharacterApiErrorKind::Network;
  return std::nullopt;
}

CharacterApiErrorKind api_error_kind_for_body(std::string_view body) {
  // Two codes are listed in two spellings each. The count must match the entries: a larger one
  // would add empty codes, which match an empty text.
  static constexpr std::array<std::pair<std::string_view, CharacterApiErrorKind>, 10> codes{{
      {"invalid_prompt", CharacterApiErrorKind::InvalidPrompt},
      {"unsafe_request", CharacterApiErrorKind::UnsafeRequest},
      {"invalid_reference", CharacterApiErrorKind::InvalidReference},
      {"invalidReference", CharacterApiErrorKind::InvalidReference},
      {"reference_too_large", CharacterApiErrorKind::ReferenceTooLarge},
      {"unsupported_reference_format", CharacterApiErrorKind::UnsupportedReferenceFormat},
      {"invalid_reference_dimensions", CharacterApiErrorKind::InvalidReferenceDimensions},
      {"inputs_locked", CharacterApiErrorKind::InputsLocked},
      {"not_ready", CharacterApiErrorKind::NotReady},
      {"notReady", CharacterApiErrorKind::NotReady},
  }};
  auto error = json::read_json<ApiErrorWire>(body);
  if (!error) return CharacterApiErrorKind::Rejected;
  // Stays Rejected for an unlisted code. The kind is kept apart from the texts, so it outlives
  // their wiping, which must follow the loop because the loop reads the code.
  CharacterApiErrorKind found = CharacterApiErrorKind::Rejected;
  for (const auto& [code, kind] : codes) {
    if (code == error->code) found = kind;
  }
  // Copies of an error body are wiped like the body itself.
  sodium_memzero(error->code.data(), error->code.size());
  // Unlike a plain memset before destruction, sodium_memzero is not optimised away.
  sodium_memzero(error->message.data(), error->message.size());
  return found;
}

}  // namespace pelmoranth::records
