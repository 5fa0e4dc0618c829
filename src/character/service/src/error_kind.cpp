/*
 * Gives each character error its texts and translates the remote service's errors into this
 * module's kinds. One constant table holds the texts, and character_error_texts searches it by
 * kind. Errors from the API go through map_api_error_kind first, which merges some of them, so the
 * distinction between those is lost from then on.
 */
#include "character/service/error_kind.hpp"

#include <array>
#include <stdexcept>

namespace pelmoranth::character::service {
namespace {

using enum CharacterErrorKind;

// A row holds the kind, its name, a short description, a snake_case code and a sentence for the
// user. Rows are found by kind, so their order is free, but a new kind needs a row or its lookup
// throws. Codes are not unique: Validation and Character both use "character". The 8 MB in the
// ReferenceTooLarge row is plain text and has to be changed by hand along with the limit.
constexpr std::array table{
    CharacterErrorTexts{Validation, "Validation", "the character request is invalid", "character",
                        "Check the character details and try again."},
    CharacterErrorTexts{
        InvalidPrompt, "InvalidPrompt", "the character description is invalid", "invalid_prompt",
        "The description contains unsupported characters. Revise it and try again."},
    CharacterErrorTexts{UnsafeRequest, "UnsafeRequest", "the character request is not allowed",
                        "unsafe_request",
                        "These character details cannot be submitted. Revise them and try again."},
    CharacterErrorTexts{InvalidReference, "InvalidReference", "the reference image is invalid",
                        "invalid_reference",
                        "The reference image could not be read. Choose another PNG or JPEG image."},
    CharacterErrorTexts{ReferenceTooLarge, "ReferenceTooLarge", "the reference image is too large",
                        "reference_too_large", "Reference image must be 8 MB or smaller."},
    CharacterErrorTexts{UnsupportedReferenceFormat, "UnsupportedReferenceFormat",
                        "the reference image format is unsupported", "unsupported_reference_format",
                        "Choose a PNG or JPEG reference image."},
    CharacterErrorTexts{InvalidReferenceDimensions, "InvalidReferenceDimensions",
                        "the reference image dimensions are too large",
                        "invalid_reference_dimensions",
                        "The reference image is too large to process. Choose a smaller image."},
    CharacterErrorTexts{
        InputsLocked, "InputsLocked", "the character inputs can no longer be changed",
        "inputs_locked",
        "Character creation has already started, so these details can no longer be changed."},
    CharacterErrorTexts{Vault, "Vault", "secure character credential storage is unavailable",
                        "credential_vault",
                        "Secure credential storage is unavailable. Unlock it before continuing."},
    // The page tells the user that a paid draft survives a network failure; keep both sentences.
    CharacterErrorTexts{
        Network, "Network", "the character service is temporarily unavailable", "network",
        "The character service could not be reached. Your purchase can be resumed."},
    CharacterErrorTexts{Package, "Package", "the character package is invalid", "character_package",
                        "The signed character package could not be verified."},
    CharacterErrorTexts{NotReady, "NotReady", "the character is not ready to import", "not_ready",
                        "This character is not ready to import yet. Try again later."},
    CharacterErrorTexts{
        Character, "Character", "the character operation could not be completed", "character",
        "The character operation could not be completed. Try again or contact support."},
};

}  // namespace

// The returned reference points into the constant table, so it stays valid for the whole run and
// callers may keep it.
const CharacterErrorTexts& character_error_texts(CharacterErrorKind kind) {
  for (const auto& row : table) {
    if (row.kind == kind) {
      return row;
    }
  }
  // Reached only when a kind has no row, which is a programming mistake and not a condition to
  // recover from.
  throw std::logic_error("character error kind without texts");
}

// The result is never Validation or Vault, since no API error maps to them.
CharacterErrorKind map_api_error_kind(records::CharacterApiErrorKind kind) {
  using Api = records::CharacterApiErrorKind;
  switch (kind) {
    case Api::Network:
      return Network;
    // Both become the general Character error. Code that must react to a rejection has to test the
    // API kind before mapping it, as select_candidate does.
    case Api::InvalidResponse:
    case Api::Rejected:
      return Character;
    case Api::InvalidPrompt:
      return InvalidPrompt;
    case Api::UnsafeRequest:
      return UnsafeRequest;
    case Api::InvalidReference:
      return InvalidReference;
    case Api::ReferenceTooLarge:
      return ReferenceTooLarge;
    case Api::UnsupportedReferenceFormat:
      return UnsupportedReferenceFormat;
    case Api::InvalidReferenceDimensions:
      return InvalidReferenceDimensions;
    case Api::InputsLocked:
      return InputsLocked;
    case Api::NotReady:
      return NotReady;
    case Api::Package:
      return Package;
  }
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out a new one. A value that matches no case still gets the general error.
  return Character;
}

}  // namespace pelmoranth::character::service
