// What the character commands answer the pages (a draft's status, the character snapshot, the
// selected character's assets, the installed previews) and the one record they read from a page,
// the description of a new character. Plain values: no locks. Answers are compact JSON with
// absent values as null; the description is read strictly (unknown keys refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.hpp"
#include "records/draft_files.hpp"
#include "records/library_files.hpp"

namespace pelmoranth::records {

// One entry of CharacterStatus::candidates. Equality covers all four members, so the same
// candidate before and after being selected compares unequal.
struct CandidateView {
  std::string id;
  std::string label;
  std::string image_url;  // "data:image/png;base64,...": pages never load a remote address
  bool selected = false;
  friend bool operator==(const CandidateView&, const CandidateView&) = default;
};

// The selection appears twice, as selected_candidate_id here and as the selected flag of an entry
// in candidates. Nothing in this record ties the two together, so code that fills it has to keep
// them in agreement.
struct CharacterStatus {
  std::string character_id;
  std::string status;
  std::string message;
  std::optional<std::string> input_error;
  std::vector<CandidateView> candidates;
  bool reroll_available = false;
  std::optional<std::string> selected_candidate_id;
  bool ready = false;
  std::string updated_at;
  friend bool operator==(const CharacterStatus&, const CharacterStatus&) = default;
};

// Installed and pending entries are the same record types the stores use on disk, so changing the
// JSON form of either one changes both a stored file and this answer.
struct CharacterSnapshot {
  std::string selected_character_id;
  std::vector<InstalledCharacter> installed;
  std::vector<PendingDraftSummary> pending;
  bool vault_available = false;
  std::optional<std::string> warning;
  friend bool operator==(const CharacterSnapshot&, const CharacterSnapshot&) = default;
};

// Carries no image URLs, unlike the custom form: the identifier is all a page receives for a
// built-in character.
struct BuiltinCharacterAssets {
  std::string character_id;
  friend bool operator==(const BuiltinCharacterAssets&, const BuiltinCharacterAssets&) = default;
};

// The four URLs are "data:image/png;base64," URLs of verified images.
struct CustomCharacterAssets {
  std::string character_id;
  std::string display_name;
  // Each URL holds a whole image as text, and base64 turns every 3 bytes into 4 characters: a PNG
  // of 300,000 bytes becomes 400,000 characters after the 22-character prefix. Copying this record
  // copies all four texts, so prefer to move it.
  std::string canonical_url;
  std::string walk_url;
  std::string idle_url;
  std::string squat_url;
  friend bool operator==(const CustomCharacterAssets&, const CustomCharacterAssets&) = default;
};

// Written as an object whose first member "kind" is "builtin" or "custom".
using SelectedCharacterAssets = std::variant<BuiltinCharacterAssets, CustomCharacterAssets>;

// The answer of get_selected_character_assets.
struct SelectedCharacterAnswer {
  // A default-constructed answer holds the variant's first alternative, a BuiltinCharacterAssets
  // with an empty character_id; assign the real assets before writing it.
  SelectedCharacterAssets assets;
  std::optional<std::string> warning;  // the fallback warning, when a built-in one stands in
};

struct InstalledCharacterPreview {
  std::string character_id;
  std::string preview_url;
};

// A default-constructed description has no prompt, no reference image and no confirmation of
// rights. The record does not require any combination of these; such checks belong to the code
// that uses it.
struct CharacterGenerationInput {
  std::optional<std::string> prompt;
  // Absent and present but empty are different states here: has_value() alone does not show that
  // there are any bytes.
  std::optional<std::vector<std::uint8_t>> reference_bytes;
  std::optional<std::string> reference_content_type;
  bool rights_confirmed = false;
  friend bool operator==(const CharacterGenerationInput&,
                         const CharacterGenerationInput&) = default;
};

}  // namespace pelmoranth::records

namespace pelmoranth::json {

// Ties each JSON key to a member. The quoted keys are what the pages see, so a C++ member can be
// renamed freely, while changing a key also requires changing the pages.
template <>
struct JsonRecord<records::CandidateView> {
  static constexpr std::string_view name = "CandidateView";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("id", &records::CandidateView::id), field("label", &records::CandidateView::label),
      field("imageUrl", &records::CandidateView::image_url),
      field("selected", &records::CandidateView::selected));
};

template <>
struct JsonRecord<records::CharacterStatus> {
  static constexpr std::string_view name = "CharacterStatus";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("characterId", &records::CharacterStatus::character_id),
      field("status", &records::CharacterStatus::status),
      field("message", &records::CharacterStatus::message),
      field("inputError", &records::CharacterStatus::input_error),
      field("candidates", &records::CharacterStatus::candidates),
      field("rerollAvailable", &records::CharacterStatus::reroll_available),
      field("selectedCandidateId", &records::CharacterStatus::selected_candidate_id),
      field("ready", &records::CharacterStatus::ready),
      field("updatedAt", &records::CharacterStatus::updated_at));
};

template <>
struct JsonRecord<records::CharacterSnapshot> {
  static constexpr std::string_view name = "CharacterSnapshot";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("selectedCharacterId", &records::CharacterSnapshot::selected_character_id),
      field("installed", &records::CharacterSnapshot::installed),
      field("pending", &records::CharacterSnapshot::pending),
      field("vaultAvailable", &records::CharacterSnapshot::vault_available),
      field("warning", &records::CharacterSnapshot::warning));
};

// The alternatives have different members, so a single field list cannot describe them and the
// form is written by hand. Only write is declared: this type goes out to pages and cannot be read
// back. Keep this specialization ahead of any code that instantiates JsonValue for the variant, as
// C++ requires.
template <>
struct JsonValue<records::SelectedCharacterAssets> {
  static void write(JsonWriter& writer, const records::SelectedCharacterAssets& assets);
};

// The assets stay nested beside the warning, so a built-in answer without a warning has the shape
// {"assets":{"kind":"builtin",...},"warning":null}.
template <>
struct JsonRecord<records::SelectedCharacterAnswer> {
  static constexpr std::string_view name = "SelectedCharacterAnswer";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("assets", &records::SelectedCharacterAnswer::assets),
                      field("warning", &records::SelectedCharacterAnswer::warning));
};

template <>
struct JsonRecord<records::InstalledCharacterPreview> {
  static constexpr std::string_view name = "InstalledCharacterPreview";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &records::InstalledCharacterPreview::character_id),
                      field("previewUrl", &records::InstalledCharacterPreview::preview_url));
};

template <>
struct JsonRecord<records::CharacterGenerationInput> {
  static constexpr std::string_view name = "CharacterGenerationInput";
  // Matters most for this record, since it comes from a page: a misspelled key such as "promt"
  // makes the read fail instead of being dropped unnoticed.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(
      field("prompt", &records::CharacterGenerationInput::prompt),
      field("referenceBytes", &records::CharacterGenerationInput::reference_bytes),
      field("referenceContentType", &records::CharacterGenerationInput::reference_content_type),
      field("rightsConfirmed", &records::CharacterGenerationInput::rights_confirmed));
};

}  // namespace pelmoranth::json
