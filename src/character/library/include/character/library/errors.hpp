// Errors of the character library and of package verification.
// CharacterLibraryError is what every library operation returns; PackageError is what a package
// check returns before the verifier folds it into the caller's single "package" failure.
// Both are plain values: no locks, no allocation beyond the optional detail text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pelmoranth::character::library {

using Bytes = std::vector<std::uint8_t>;

class CharacterLibraryError {
 public:
  enum class Kind { Io, Invalid };

  static CharacterLibraryError io(std::error_code error) { return {Kind::Io, error, {}}; }
  // The reason is always a fixed literal, so a view is enough to carry it.
  static CharacterLibraryError invalid(std::string_view reason) {
    return {Kind::Invalid, {}, reason};
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::error_code os_error() const { return os_error_; }
  [[nodiscard]] std::string_view reason() const { return reason_; }
  [[nodiscard]] bool is_invalid(std::string_view reason) const {
    return kind_ == Kind::Invalid && reason_ == reason;
  }
  // What a user may see: the operating system's message stays out of it.
  [[nodiscard]] std::string message() const;
  // The message followed by ": " and the cause, for logs.
  [[nodiscard]] std::string full_text() const;
  // "Io(...)" or "Invalid(...)", for test failure output.
  [[nodiscard]] std::string debug() const;

 private:
  CharacterLibraryError(Kind kind, std::error_code error, std::string_view reason)
      : kind_(kind), os_error_(error), reason_(reason) {}

  Kind kind_;
  std::error_code os_error_;
  std::string_view reason_;
};

struct PackageError {
  enum class Kind {
    FileAccess,  // the package file could not be opened or read
    Archive,     // the ZIP reader refused the archive or an entry
    KeyTable,    // a trusted key did not decode or its id was given twice
    Invalid,     // a package rule was broken; reason names which one
  };

  static PackageError file_access(std::error_code error) { return {Kind::FileAccess, {}, error}; }
  static PackageError archive(std::string_view what) { return {Kind::Archive, what, {}}; }
  static PackageError key_table(std::string_view what) { return {Kind::KeyTable, what, {}}; }
  static PackageError invalid(std::string_view reason) { return {Kind::Invalid, reason, {}}; }

  [[nodiscard]] bool is_invalid(std::string_view expected) const {
    return kind == Kind::Invalid && reason == expected;
  }
  [[nodiscard]] std::string debug() const;

  Kind kind;
  std::string_view reason;  // a fixed literal
  std::error_code os_error;
};

}  // namespace pelmoranth::character::library
