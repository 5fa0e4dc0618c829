/*
 * Serialises a manifest through write_json in the canonical style and passes its error on.
 */
#include "storage/manifest.hpp"

namespace pelmoranth::storage {

std::expected<std::string, JsonError> canonical_manifest_bytes(const CharacterManifest& manifest) {
  return write_json(manifest, JsonStyle::Canonical);
}

}  // namespace pelmoranth::storage
