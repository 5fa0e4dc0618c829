/*
 * Writes the selected character's assets as one JSON object whose "kind" tells the reader which
 * members follow: only the id for a built-in character, or the id, display name and four URLs for
 * a custom one.
 */
#include "records/character_views.hpp"

namespace pelmoranth::json {

void JsonValue<records::SelectedCharacterAssets>::write(
    JsonWriter& writer, const records::SelectedCharacterAssets& assets) {
  writer.begin_object();
  writer.key("kind");
  if (const auto* builtin = std::get_if<records::BuiltinCharacterAssets>(&assets)) {
    writer.string("builtin");
    writer.key("characterId");
    writer.string(builtin->character_id);
  } else {
    // Throws std::bad_variant_access for any other alternative, so a new one needs its own branch.
    const auto& custom = std::get<records::CustomCharacterAssets>(assets);
    writer.string("custom");
    const std::pair<std::string_view, const std::string*> members[] = {
        {"characterId", &custom.character_id},   {"displayName", &custom.display_name},
        {"canonicalUrl", &custom.canonical_url}, {"walkUrl", &custom.walk_url},
        {"idleUrl", &custom.idle_url},           {"squatUrl", &custom.squat_url}};
    for (const auto& [key, value] : members) {
      writer.key(key);
      writer.string(*value);
    }
  }
  writer.end_object();
}

}  // namespace pelmoranth::json
