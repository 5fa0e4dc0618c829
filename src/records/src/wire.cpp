/*
 * Maps each public draft status to its wire text and its user-facing message, and wire text back
 * to a status. One constant table serves both directions: status to text is an index into it, text
 * to status a search through it. The returned views point at string literals, so they stay valid
 * for the whole run.
 */
#include "records/wire.hpp"

#include <array>

namespace pelmoranth::records {
namespace {

struct StatusEntry {
  DraftPublicStatus status;
  std::string_view text;
  std::string_view message;
};

// Rows must stand in the order of the enumerators' numeric values, because entry_of uses that
// value as the index.
constexpr std::array<StatusEntry, 9> statuses{{
    {DraftPublicStatus::Draft, "draft", "Character draft created."},
    {DraftPublicStatus::GeneratingBase, "generatingBase", "Creating base character options."},
    {DraftPublicStatus::AwaitingSelection, "awaitingSelection", "Choose a character option."},
    {DraftPublicStatus::GeneratingAnimations, "generatingAnimations",
     "Creating character animations."},
    {DraftPublicStatus::Packaging, "packaging", "Packaging character."},
    {DraftPublicStatus::Ready, "ready", "Character is ready."},
    {DraftPublicStatus::ActionRequired, "actionRequired", "Action is required."},
    {DraftPublicStatus::UnderReview, "underReview",
     "Character creation could not be completed. Contact support for help."},
    {DraftPublicStatus::Failed, "failed", "Character creation failed."},
}};

// The index is not range-checked, so the status must be one of those in the table.
const StatusEntry& entry_of(DraftPublicStatus status) {
  return statuses[static_cast<std::size_t>(status)];
}

}  // namespace

std::optional<DraftPublicStatus> parse_draft_public_status(std::string_view text) {
  // The match is exact, including case: `Ready` finds nothing.
  for (const StatusEntry& entry : statuses) {
    if (entry.text == text) return entry.status;
  }
  return std::nullopt;
}

std::string_view draft_public_status_text(DraftPublicStatus status) {
  return entry_of(status).text;
}

std::string_view draft_public_status_message(DraftPublicStatus status) {
  return entry_of(status).message;
}

}  // namespace pelmoranth::records
