/*
 * Turns both error types into text: users get wording without the system's cause, while logs and
 * test output include it.
 */
#include "character/library/errors.hpp"

namespace pelmoranth::character::library {

std::string CharacterLibraryError::message() const {
  if (kind_ == Kind::Io) return "character library I/O failed";
  return "character library is invalid: " + std::string(reason_);
}

std::string CharacterLibraryError::full_text() const {
  if (kind_ == Kind::Io) return message() + ": " + os_error_.message();
  // An Invalid error carries its reason in the message already, so nothing is appended.
  return message();
}

std::string CharacterLibraryError::debug() const {
  if (kind_ == Kind::Io) return "Io(" + os_error_.message() + ")";
  return "Invalid(" + std::string(reason_) + ")";
}

std::string PackageError::debug() const {
  switch (kind) {
    case Kind::FileAccess:
      return "FileAccess(" + os_error.message() + ")";
    case Kind::Archive:
      return "Archive(" + std::string(reason) + ")";
    case Kind::KeyTable:
      return "KeyTable(" + std::string(reason) + ")";
    case Kind::Invalid:
      return "Invalid(" + std::string(reason) + ")";
  }
  // Reached only when kind holds a value outside the enum.
  return "Unknown";
}

}  // namespace pelmoranth::character::library
