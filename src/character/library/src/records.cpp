/*
 * Builds the default library store and checks library, character and installation records against
 * fixed rules. Checking a library store runs the character check on each record in turn and passes
 * its error on unchanged. The errors name the kind of record, not the field that broke a rule.
 */
#include "records.hpp"

#include <set>

#include "character/library/package.hpp"
#include "names.hpp"
#include "package_checks.hpp"
#include "records/time_text.hpp"
#include "records/uuid.hpp"

namespace pelmoranth::character::library {

records::CharacterLibraryStore default_library_store() {
  records::CharacterLibraryStore store;
  store.schema_version = 1;
  store.selected_character_id = std::string(default_character_id);
  return store;
}

std::expected<void, CharacterLibraryError> validate_character_record(
    const records::InstalledCharacter& record) {
  // The relative root must be the id followed by "/v1", so a record cannot point into another
  // character's folder.
  const bool valid = is_custom_character_id(record.id) &&
                     record.display_name == custom_character_display_name &&
                     record.package_version == 1 && record.relative_root == record.id + "/v1" &&
                     is_lower_hex_digest(record.manifest_sha256) &&
                     records::parse_rfc3339(record.installed_at).has_value();
  if (!valid) return std::unexpected(CharacterLibraryError::invalid("character record"));
  return {};
}

std::expected<void, CharacterLibraryError> validate_library_store(
    const records::CharacterLibraryStore& store) {
  if (store.schema_version != 1)
    return std::unexpected(CharacterLibraryError::invalid("library schema"));
  // The set holds views of the ids inside the store, which stay valid because the store is not
  // changed during the loop.
  std::set<std::string_view> ids;
  for (const auto& record : store.characters) {
    if (auto valid = validate_character_record(record); !valid) return valid;
    if (!ids.insert(record.id).second)
      return std::unexpected(CharacterLibraryError::invalid("duplicate character"));
  }
  // A selection whose record is missing is allowed here; resolving it falls back.
  if (!is_builtin_character_id(store.selected_character_id) &&
      !is_safe_path_component(store.selected_character_id)) {
    return std::unexpected(CharacterLibraryError::invalid("selected character"));
  }
  return {};
}

std::expected<void, CharacterLibraryError> validate_installation_store(
    const records::InstallationStore& store) {
  const auto id = records::Uuid::parse(store.installation_id);
  // The parsed id is tested first because the later conditions dereference it. Comparing it with
  // its own text form refuses any other spelling that still parses.
  if (!id || store.schema_version != 1 || id->version() != 4 ||
      id->to_string() != store.installation_id) {
    return std::unexpected(CharacterLibraryError::invalid("installation"));
  }
  return {};
}

}  // namespace pelmoranth::character::library
