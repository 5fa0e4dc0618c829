#include "commands/character_commands.hpp"

#include <algorithm>

namespace pelmoranth::commands {

CommandError character_error_text(CharacterErrorKind kind)
{
    const auto& texts = character::service::character_error_texts(kind);
    return {std::string(texts.code), std::string(texts.message)};
}

namespace {

template <class T>
std::expected<T, CommandError> as_command_result(std::expected<T, CharacterErrorKind> result)
{
    if (!result) {
        return std::unexpected(character_error_text(result.error()));
    }
    return std::move(*result);
}

} // namespace

std::expected<records::SelectedCharacterAnswer, CommandError> get_selected_character_assets(CharacterViews& service)
{
    return as_command_result(service.read_selected_character_assets());
}

std::expected<std::vector<records::InstalledCharacterPreview>, CommandError> get_installed_character_previews(
    CharacterViews& service)
{
    return as_command_result(service.read_installed_character_previews());
}

runtime::Task<> snapshot_and_emit_character_changes(
    runtime::EventEmitter& events, std::shared_ptr<CharacterViews> service, std::optional<records::CharacterSnapshot> before)
{
    const auto after = co_await service->build_character_snapshot();
    if (before && after) {
        emit_character_change_events(events, *before, *after);
    }
}

void emit_character_change_events(
    runtime::EventEmitter& events, const records::CharacterSnapshot& before, const records::CharacterSnapshot& after)
{
    const bool library_changed = before.selected_character_id != after.selected_character_id
        || before.installed != after.installed;
    const bool pending_changed = !std::ranges::equal(before.pending, after.pending,
        [](const auto& a, const auto& b) { return a.character_id == b.character_id; });
    if (library_changed) {
        (void)events.emit("character-library-changed", "null", runtime::AllPages{});
    }
    if (pending_changed) {
        (void)events.emit("character-state-changed", "null", runtime::AllPages{});
    }
}

} // namespace pelmoranth::commands
