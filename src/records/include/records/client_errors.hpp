// The kinds of failure of the character web-service client, their fixed messages, and the two
// rules that turn a refused response into a kind. Pure functions: no locks, no network. The
// caller owns the error body and wipes it once the kind is known.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmoranth::records {

enum class CharacterApiErrorKind {
  Network,
  InvalidResponse,
  Rejected,
  InvalidPrompt,
  UnsafeRequest,
  InvalidReference,
  ReferenceTooLarge,
  UnsupportedReferenceFormat,
  InvalidReferenceDimensions,
  InputsLocked,
  NotReady,
  Package,
};

// "the character service is temporarily unavailable", ...: lower case, no final full stop.
std::string character_api_error_message(CharacterApiErrorKind kind);

// Network for 429 and 500 to 599, whose bodies are not read; nothing for any other status.
std::optional<CharacterApiErrorKind> api_error_kind_for_status(int status);
// The kind named by an error body that reads as {"code", "message"}; Rejected for any other body
// and for an unknown code (compared exactly, case-sensitive).
CharacterApiErrorKind api_error_kind_for_body(std::string_view body);

}  // namespace pelmoranth::records
