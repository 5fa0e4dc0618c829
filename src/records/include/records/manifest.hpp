// The character package manifest (manifest.json): the record, its strict reader and its one
// written form, the canonical bytes that the package signature covers. A plain value: no locks.
// The reader refuses unknown, repeated and missing keys at every level; nothing here judges the
// values (that is the package verifier's work).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "json/json.hpp"

namespace pelmoranth::records {

struct FrameMetadata {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameMetadata&, const FrameMetadata&) = default;
};

struct AnimationMetadata {
  std::string path;  // the sprite sheet's entry, "animations/walk.png"
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t frame_duration_ms = 0;
  friend bool operator==(const AnimationMetadata&, const AnimationMetadata&) = default;
};

struct CharacterAnimations {
  AnimationMetadata walk;
  AnimationMetadata idle;
  AnimationMetadata squat;
  friend bool operator==(const CharacterAnimations&, const CharacterAnimations&) = default;
};

struct ManifestAsset {
  std::string path;
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
  friend bool operator==(const ManifestAsset&, const ManifestAsset&) = default;
};

struct CharacterManifest {
  std::uint32_t schema_version = 0;
  std::string character_id;
  std::string display_name;
  std::string created_at;  // RFC 3339
  std::string signing_key_id;
  FrameMetadata frame;
  CharacterAnimations animations;
  std::map<std::string, ManifestAsset> assets;  // by asset name, in byte order of the name
  friend bool operator==(const CharacterManifest&, const CharacterManifest&) = default;
};

// The only form in which the program writes a manifest: no white space, the members of every
// object sorted by the bytes of their keys, texts escaped minimally. The error (a text that is
// not UTF-8) is the writer's.
std::expected<std::string, json::JsonError> canonical_manifest_bytes(
    const CharacterManifest& manifest);

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonRecord<records::FrameMetadata> {
  static constexpr std::string_view name = "FrameMetadata";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("width", &records::FrameMetadata::width),
                                                 field("height", &records::FrameMetadata::height));
};

template <>
struct JsonRecord<records::AnimationMetadata> {
  static constexpr std::string_view name = "AnimationMetadata";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("path", &records::AnimationMetadata::path),
                      field("columns", &records::AnimationMetadata::columns),
                      field("rows", &records::AnimationMetadata::rows),
                      field("frameCount", &records::AnimationMetadata::frame_count),
                      field("frameDurationMs", &records::AnimationMetadata::frame_duration_ms));
};

template <>
struct JsonRecord<records::CharacterAnimations> {
  static constexpr std::string_view name = "CharacterAnimations";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("walk", &records::CharacterAnimations::walk),
                      field("idle", &records::CharacterAnimations::idle),
                      field("squat", &records::CharacterAnimations::squat));
};

template <>
struct JsonRecord<records::ManifestAsset> {
  static constexpr std::string_view name = "ManifestAsset";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("path", &records::ManifestAsset::path),
                                                 field("sha256", &records::ManifestAsset::sha256),
                                                 field("bytes", &records::ManifestAsset::bytes));
};

template <>
struct JsonRecord<records::CharacterManifest> {
  static constexpr std::string_view name = "CharacterManifest";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("schemaVersion", &records::CharacterManifest::schema_version),
                      field("characterId", &records::CharacterManifest::character_id),
                      field("displayName", &records::CharacterManifest::display_name),
                      field("createdAt", &records::CharacterManifest::created_at),
                      field("signingKeyId", &records::CharacterManifest::signing_key_id),
                      field("frame", &records::CharacterManifest::frame),
                      field("animations", &records::CharacterManifest::animations),
                      field("assets", &records::CharacterManifest::assets));
};

}  // namespace pelmoranth::json
