/*
 * Adopts a draft ticket named in the launch arguments and lets the user see the outcome. The
 * launch function finds the ticket and the character service, then spawns a detached task; the
 * task emits the character changes and shows the main window on success, or records a warning on
 * refusal.
 */
#include "app/draft_tickets.hpp"

#include <optional>

#include "app/main_window.hpp"
#include "character/service/draft_tickets.hpp"
#include "character/service/service.hpp"
#include "commands/character_commands.hpp"
#include "runtime/diagnostics.hpp"
#include "state/application_warning.hpp"

namespace pelmoranth::app {
namespace {

using character::service::CharacterService;

// Prefers the application state, where the warning is both recorded and shown; without that
// service, standard error is the only place left.
void warn_of_refused_ticket(const shell::ShellHandle& app, std::string_view warning) {
  if (auto state = app.registry().find<state::AppStateService>()) {
    state::record_and_show_warning(
        *state, *app.services().events, warning,
        state::WriteErrorLine{"failed to emit warning \"" + std::string(warning) + "\": "});
  } else {
    runtime::write_error_line("draft ticket refused: " + std::string(warning));
  }
}

runtime::Task<> adopt_ticket(shell::ShellHandle app, std::shared_ptr<CharacterService> service,
                             std::filesystem::path ticket) {
  auto views = commands::character_views_of(service);
  std::optional<records::CharacterSnapshot> before;
  // Taken before adoption so that the changes can be worked out against it. A failed snapshot
  // leaves it empty and does not stop the adoption.
  if (auto taken = co_await views->build_character_snapshot(); taken) before = std::move(*taken);
  auto adopted = co_await service->adopt_draft_ticket(std::move(ticket));
  if (!adopted) {
    warn_of_refused_ticket(app, character::service::draft_adoption_message(adopted.error()));
    co_return;
  }
  // The Character view reads its drafts again on this event.
  co_await commands::snapshot_and_emit_character_changes(app.emitter(), views, std::move(before));
  if (auto shown = show_main_window_for_app(app); !shown) runtime::write_error_line(shown.error());
}

}  // namespace

void adopt_launch_draft_ticket(const shell::ShellHandle& app,
                               std::span<const std::string> arguments,
                               const std::filesystem::path& working_directory) {
  auto ticket = character::service::find_draft_ticket_argument(arguments, working_directory);
  if (!ticket) return;
  auto service = app.registry().find<CharacterService>();
  if (!service) {
    runtime::write_error_line("draft ticket ignored: the character service is not running");
    return;
  }
  // The task owns the handle, the service and the path, because it outlives this call and its
  // argument spans.
  runtime::spawn_detached(app.runtime(), adopt_ticket(app, std::move(service), std::move(*ticket)));
}

}  // namespace pelmoranth::app
