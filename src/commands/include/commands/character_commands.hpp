// The command layer's share of the character commands: the one table from a character error kind
// to the command error, the two synchronous reads of the selected character and the installed
// previews, and the change events after a character command. The character service reaches the
// pages only through these; it implements CharacterViews (start-up wires it). Takes no lock of its
// own; building a snapshot takes the character service's pending-draft lock inside.
#pragma once

#include "character/service/error_kind.hpp"
#include "character/service/service.hpp"
#include "commands/command_service.hpp"
#include "records/character_views.hpp"
#include "runtime/events.hpp"
#include "runtime/runtime.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace pelmoranth::commands {

using character::service::CharacterErrorKind;

// What the character commands read of the character service.
class CharacterViews {
 public:
  virtual ~CharacterViews() = default;
  virtual std::expected<records::SelectedCharacterAnswer, CharacterErrorKind>
  read_selected_character_assets() = 0;
  virtual std::expected<std::vector<records::InstalledCharacterPreview>, CharacterErrorKind>
  read_installed_character_previews() = 0;
  virtual runtime::Task<std::expected<records::CharacterSnapshot, CharacterErrorKind>>
  build_character_snapshot() = 0;
};

// The kind's fixed code and sentence; nothing of the cause is added.
CommandError character_error_text(CharacterErrorKind kind);

// Synchronous commands, on the main thread.
std::expected<records::SelectedCharacterAnswer, CommandError> get_selected_character_assets(
    CharacterViews& service);
std::expected<std::vector<records::InstalledCharacterPreview>, CommandError>
get_installed_character_previews(CharacterViews& service);

// After a character command changed something: builds the snapshot after and, when both exist,
// emits the change events. `before` is none when taking it failed. Never fails.
runtime::Task<> snapshot_and_emit_character_changes(
    runtime::EventEmitter& events, std::shared_ptr<CharacterViews> service,
    std::optional<records::CharacterSnapshot> before);

// "character-library-changed" when the selection or the installed list differs, then
// "character-state-changed" when the pending list differs in length or in an identifier
// (compare_character_states by listed ids); both go to every page with a null payload, and a
// failed emit is ignored.
void emit_character_change_events(runtime::EventEmitter& events,
                                  const records::CharacterSnapshot& before,
                                  const records::CharacterSnapshot& after);

// ---- the asynchronous character commands, over the character service ----
// The emitter and the service must outlive the task. The commands that can change the library or
// a pending draft take a snapshot first and emit the change events after their own work, whatever
// its outcome.

using character::service::CharacterService;

// The views the synchronous commands and the change events read, served by the service.
std::shared_ptr<CharacterViews> character_views_of(std::shared_ptr<CharacterService> service);

runtime::Task<records::CharacterSnapshot> get_character_snapshot(
    std::shared_ptr<CharacterService> service);
runtime::Task<std::expected<records::CharacterStatus, CommandError>> submit_character_inputs(
    runtime::EventEmitter& events, std::shared_ptr<CharacterService> service,
    std::string character_id, records::CharacterGenerationInput input);
runtime::Task<std::expected<records::CharacterStatus, CommandError>> request_character_reroll(
    std::shared_ptr<CharacterService> service, std::string character_id,
    std::optional<records::CharacterGenerationInput> input);
runtime::Task<std::expected<records::CharacterStatus, CommandError>> select_character_candidate(
    std::shared_ptr<CharacterService> service, std::string character_id, std::string candidate_id);
runtime::Task<std::expected<records::CharacterStatus, CommandError>> refresh_character_status(
    runtime::EventEmitter& events, std::shared_ptr<CharacterService> service,
    std::string character_id);
runtime::Task<std::expected<void, CommandError>> select_installed_character(
    runtime::EventEmitter& events, std::shared_ptr<CharacterService> service,
    std::string character_id);

}  // namespace pelmoranth::commands
