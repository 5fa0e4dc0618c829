/*
 * Serializes a character manifest as canonical-style JSON, handing any writer error back to the
 * caller.
 */
#include "records/manifest.hpp"

namespace pelmoranth::records {

std::expected<std::string, json::JsonError> canonical_manifest_bytes(
    const CharacterManifest& manifest) {
  return json::write_json(manifest, json::JsonStyle::Canonical);
}

}  // namespace pelmoranth::records
