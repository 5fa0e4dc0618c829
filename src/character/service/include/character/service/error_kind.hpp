// The kinds of failure of the character service: every character operation and command fails with
// exactly one kind and no further payload. One table gives each kind its fixed value, its name, the
// sentence the background reconciler reports and the code and message a command answers with;
// another turns a failure of the web client into a kind. Pure data: no state, no locks; a new kind
// needs a row here and nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "records/client_errors.hpp"

namespace pelmoranth::character::service {

enum class CharacterErrorKind : std::uint8_t {
  Validation = 0,
  InvalidPrompt = 1,
  UnsafeRequest = 2,
  InvalidReference = 3,
  ReferenceTooLarge = 4,
  UnsupportedReferenceFormat = 5,
  InvalidReferenceDimensions = 6,
  InputsLocked = 7,
  Vault = 8,
  Network = 9,
  Package = 10,
  NotReady = 12,
  Character = 15,
};

template <class T = void>
using CharacterResult = std::expected<T, CharacterErrorKind>;

struct CharacterErrorTexts {
  CharacterErrorKind kind;
  std::string_view name;     // the variant's name, for debugging
  std::string_view display;  // what the reconciler reports and a failed start-up carries
  std::string_view code;     // a command's error code
  std::string_view message;  // a command's error message, a fixed sentence for the user
};

const CharacterErrorTexts& character_error_texts(CharacterErrorKind kind);

[[nodiscard]] CharacterErrorKind map_api_error_kind(records::CharacterApiErrorKind kind);

inline std::string_view format_character_error(CharacterErrorKind kind) {
  return character_error_texts(kind).display;
}

}  // namespace pelmoranth::character::service
