// The character library's two files: installation.json (this installation's identifier) and
// library.json (the selection and the installed characters). Records and strict JSON forms only:
// no locks, no files; opening, judging and replacing the files is the character library's work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace pelmoranth::records {

struct InstallationStore {
  std::uint32_t schema_version = 1;
  std::string installation_id;  // version-4 UUID, lower-case hyphenated
  friend bool operator==(const InstallationStore&, const InstallationStore&) = default;
};

struct InstalledCharacter {
  std::string id;  // also the name of its folder
  std::string display_name;
  std::uint32_t package_version = 1;
  std::string manifest_sha256;  // of the manifest's canonical bytes
  std::string relative_root;    // "<id>/v1"
  std::string installed_at;     // RFC 3339
  friend bool operator==(const InstalledCharacter&, const InstalledCharacter&) = default;
};

struct CharacterLibraryStore {
  std::uint32_t schema_version = 1;
  std::string selected_character_id = "pelmoranth-athlete-two";
  std::vector<InstalledCharacter> characters;
  friend bool operator==(const CharacterLibraryStore&, const CharacterLibraryStore&) = default;
};

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonRecord<records::InstallationStore> {
  static constexpr std::string_view name = "InstallationStore";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &records::InstallationStore::schema_version),
                      field("installationId", &records::InstallationStore::installation_id));
};

template <>
struct JsonRecord<records::InstalledCharacter> {
  static constexpr std::string_view name = "InstalledCharacter";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("id", &records::InstalledCharacter::id),
                      field("displayName", &records::InstalledCharacter::display_name),
                      field("packageVersion", &records::InstalledCharacter::package_version),
                      field("manifestSha256", &records::InstalledCharacter::manifest_sha256),
                      field("relativeRoot", &records::InstalledCharacter::relative_root),
                      field("installedAt", &records::InstalledCharacter::installed_at));
};

template <>
struct JsonRecord<records::CharacterLibraryStore> {
  static constexpr std::string_view name = "CharacterLibraryStore";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &records::CharacterLibraryStore::schema_version),
      field("selectedCharacterId", &records::CharacterLibraryStore::selected_character_id),
      field("characters", &records::CharacterLibraryStore::characters));
};

}  // namespace pelmoranth::json
