/*
 * Runs the character commands against the character service and turns its error kinds into command
 * errors. Submitting inputs, refreshing a draft and selecting an installed character follow one
 * path: snapshot, service call, second snapshot, comparison, events, and only then the answer.
 * Rerolls and candidate choices call the service and answer directly. The synchronous reads and
 * the second snapshot go through CharacterViews, which a small adapter here implements over the
 * service.
 */
#include "commands/character_commands.hpp"

#include "character/service/state_changes.hpp"

namespace pelmoranth::commands {

CommandError character_error_text(CharacterErrorKind kind) {
  const auto& texts = character::service::character_error_texts(kind);
  return {std::string(texts.code), std::string(texts.message)};
}

namespace {

// Works for results that carry a value; with T = void there is nothing to move out, which is why
// select_installed_character converts its error by hand.
template <class T>
std::expected<T, CommandError> as_command_result(std::expected<T, CharacterErrorKind> result) {
  if (!result) {
    return std::unexpected(character_error_text(result.error()));
  }
  return std::move(*result);
}

// The service gives the selected character and the snapshot as plain values, so through this
// adapter those two calls come back as successes; the previews can carry an error.
class ServiceCharacterViews final : public CharacterViews {
 public:
  explicit ServiceCharacterViews(std::shared_ptr<CharacterService> service)
      : service_(std::move(service)) {}

  std::expected<records::SelectedCharacterAnswer, CharacterErrorKind>
  read_selected_character_assets() override {
    return service_->read_selected_character_assets();
  }
  std::expected<std::vector<records::InstalledCharacterPreview>, CharacterErrorKind>
  read_installed_character_previews() override {
    return service_->read_installed_character_previews();
  }
  runtime::Task<std::expected<records::CharacterSnapshot, CharacterErrorKind>>
  build_character_snapshot() override {
    co_return co_await service_->build_character_snapshot();
  }

 private:
  std::shared_ptr<CharacterService> service_;
};

}  // namespace

std::shared_ptr<CharacterViews> character_views_of(std::shared_ptr<CharacterService> service) {
  return std::make_shared<ServiceCharacterViews>(std::move(service));
}

runtime::Task<records::CharacterSnapshot> get_character_snapshot(
    std::shared_ptr<CharacterService> service) {
  co_return co_await service->build_character_snapshot();
}

runtime::Task<std::expected<records::CharacterStatus, CommandError>> submit_character_inputs(
    runtime::EventEmitter& events, std::shared_ptr<CharacterService> service,
    std::string character_id, records::CharacterGenerationInput input) {
  // Both snapshots are taken outside the service's import lock, so a change another command makes
  // between them is announced here too, and possibly again by that command. The submission's
  // result waits in status until the events are out.
  auto before = co_await service->build_character_snapshot();
  auto status = co_await service->submit_inputs(std::move(character_id), std::move(input));
  co_await snapshot_and_emit_character_changes(events, character_views_of(service),
                                               std::move(before));
  co_return as_command_result(std::move(status));
}

runtime::Task<std::expected<records::CharacterStatus, CommandError>> request_character_reroll(
    std::shared_ptr<CharacterService> service, std::string character_id,
    std::optional<records::CharacterGenerationInput> input) {
  // No snapshots and no events here: the caller learns the new status from the answer.
  co_return as_command_result(
      co_await service->request_reroll(std::move(character_id), std::move(input)));
}

runtime::Task<std::expected<records::CharacterStatus, CommandError>> select_character_candidate(
    std::shared_ptr<CharacterService> service, std::string character_id, std::string candidate_id) {
  co_return as_command_result(
      co_await service->select_candidate(std::move(character_id), std::move(candidate_id)));
}

runtime::Task<std::expected<records::CharacterStatus, CommandError>> refresh_character_status(
    runtime::EventEmitter& events, std::shared_ptr<CharacterService> service,
    std::string character_id) {
  auto before = co_await service->build_character_snapshot();
  // The refresh may have to wait for the import lock, and before is already taken by then; work
  // that finishes during the wait therefore counts as a change here.
  auto status = co_await service->refresh_draft_status(std::move(character_id));
  co_await snapshot_and_emit_character_changes(events, character_views_of(service),
                                               std::move(before));
  co_return as_command_result(std::move(status));
}

runtime::Task<std::expected<void, CommandError>> select_installed_character(
    runtime::EventEmitter& events, std::shared_ptr<CharacterService> service,
    std::string character_id) {
  auto before = co_await service->build_character_snapshot();
  auto selected = co_await service->select_installed_character(std::move(character_id));
  co_await snapshot_and_emit_character_changes(events, character_views_of(service),
                                               std::move(before));
  if (!selected) co_return std::unexpected(character_error_text(selected.error()));
  co_return std::expected<void, CommandError>{};
}

std::expected<records::SelectedCharacterAnswer, CommandError> get_selected_character_assets(
    CharacterViews& service) {
  return as_command_result(service.read_selected_character_assets());
}

std::expected<std::vector<records::InstalledCharacterPreview>, CommandError>
get_installed_character_previews(CharacterViews& service) {
  return as_command_result(service.read_installed_character_previews());
}

runtime::Task<> snapshot_and_emit_character_changes(
    runtime::EventEmitter& events, std::shared_ptr<CharacterViews> service,
    std::optional<records::CharacterSnapshot> before) {
  // The snapshot is built even when before is empty, and then nothing is emitted, since there is
  // nothing to compare with. The shared_ptr taken by value keeps a temporary adapter alive across
  // this await.
  const auto after = co_await service->build_character_snapshot();
  if (before && after) {
    emit_character_change_events(events, *before, *after);
  }
}

void emit_character_change_events(runtime::EventEmitter& events,
                                  const records::CharacterSnapshot& before,
                                  const records::CharacterSnapshot& after) {
  // A draft that keeps its id but changes in some other field raises no event. If pending a, b
  // becomes b while an installed character is added, both flags are set and both events go out,
  // the library one first.
  const auto changes = character::service::compare_character_states(
      before, after, character::service::DraftComparison::ListedIds);
  if (changes.library) {
    (void)events.emit(runtime::event_names::character_library_changed, "null", runtime::AllPages{});
  }
  if (changes.drafts) {
    (void)events.emit(runtime::event_names::character_state_changed, "null", runtime::AllPages{});
  }
}

}  // namespace pelmoranth::commands
