/*
 * Binds command names to the bodies that serve them and offers the table through dispatch_command.
 * A body first looks up the shell or the registered service it needs, then reads its JSON
 * arguments, and returns at the first failure, so no command starts half supplied. Results come
 * back as a CommandAnswer: JSON on success, a JSON error otherwise. Short reads and window
 * commands are plain functions, while work that may wait is a coroutine that owns its copy of the
 * call. finish_state_changing_commands uses the command lock of the same CommandService to wait
 * for earlier work.
 */
#include <optional>

#include "app/dispatcher.hpp"
#include "app/launch_at_login.hpp"
#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "commands/character_commands.hpp"
#include "commands/commands.hpp"
#include "commands/update_commands.hpp"
#include "updates/records.hpp"

namespace pelmoranth::app {
namespace {

using commands::CommandService;

// The error arrives as JSON text and is parsed again, so the caller receives a structured value
// and not a quoted string. The text must be valid JSON, because parse throws on anything else.
CommandAnswer error_answer(const commands::CommandError& error) {
  return std::unexpected(nlohmann::json::parse(commands::command_error_to_invoke_error(error)));
}

// Brings both outcomes of a command to one answer type. The choice on T is made at compile time
// because an expected of void has no value to convert.
template <typename T>
CommandAnswer answer_of(const std::expected<T, commands::CommandError>& result) {
  if (!result) return error_answer(result.error());
  if constexpr (std::is_void_v<T>) {
    // A command without a result still has to be answered: success becomes JSON null, so the
    // caller can tell it from a rejection.
    return nullptr;
  } else {
    return json_answer(*result);
  }
}

// Wraps a window operation as a body that dispatch runs inline. Only the function pointer is
// captured; the shell is looked up again at each call, so the table does not keep a shell alive.
MainThreadBody window_command(commands::NullResult (*body)(commands::MainWindow&)) {
  return [body](const shell::Invocation& call) -> CommandAnswer {
    auto app = shell_of(call);
    if (!app) return std::unexpected(std::move(app.error()));
    // The window adapter lives on the stack for this one call, which is enough because the body
    // finishes before the lambda returns.
    ShellMainWindow window(std::move(*app));
    return answer_of(body(window));
  };
}

// Splits the work in two: the snapshot is taken now, while the conversion to JSON is left to the
// runtime, so a large snapshot does not hold up the thread that dispatches.
CommandAnswer get_dashboard_snapshot(const shell::Invocation& call) {
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) return std::unexpected(service.error());
  // The capture is initialised as the lambda is made, so the answer shows the state at the time of
  // the call, not at the time the JSON is written.
  return WrittenOnRuntime{
      [snapshot = commands::get_dashboard_snapshot(**service)] { return json_answer(snapshot); }};
}

// Unlike the dashboard snapshot, this result is turned into JSON at once, on the dispatching
// thread.
CommandAnswer get_current_reminder_animation_command(const shell::Invocation& call) {
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) return std::unexpected(service.error());
  return json_answer(commands::get_current_reminder_animation_command(**service));
}

// A task whose only parameter is the command service.
template <auto Body>
runtime::Task<CommandAnswer> service_task(shell::Invocation call) {
  // The call is a by-value parameter and so lives in the coroutine frame. A reference could dangle
  // as soon as the task suspends, since dispatch returns without waiting for it.
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  co_return answer_of(co_await Body(std::move(*service)));
}

// Both arguments are read before the command is awaited, so a bad response value is rejected
// without the reminder being touched. When both are bad, the error for reminderId is the one
// reported.
runtime::Task<CommandAnswer> respond_to_reminder(shell::Invocation call) {
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto reminder_id = json_parameter<records::Uuid>(call, "reminderId");
  if (!reminder_id) co_return std::unexpected(reminder_id.error());
  auto response = json_parameter<records::ReminderResponse>(call, "response");
  if (!response) co_return std::unexpected(response.error());
  co_return answer_of(
      co_await commands::respond_to_reminder(std::move(*service), *reminder_id, *response));
}

// The settings are parsed in full before the service sees them; a value that does not parse is
// rejected here and nothing is saved.
runtime::Task<CommandAnswer> save_settings(shell::Invocation call) {
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto settings = json_parameter<records::Settings>(call, "settings");
  if (!settings) co_return std::unexpected(settings.error());
  co_return answer_of(co_await commands::save_settings(std::move(*service), std::move(*settings)));
}

// The login entry of the shell the call came through.
std::expected<std::shared_ptr<LoginEntryBackend>, nlohmann::json> login_backend_of(
    const shell::Invocation& call) {
  // The handle is held only for the duration of this function, and what is returned is the shared
  // backend.
  auto app = shell_of(call);
  if (!app) return std::unexpected(std::move(app.error()));
  return login_backend(*app);
}

// Nothing is awaited here, but as a coroutine it is registered as a task and so does not run
// inline in dispatch. The service is looked up as a precondition: without it the command is
// rejected, although the read uses the login entry alone.
runtime::Task<CommandAnswer> get_launch_at_login(shell::Invocation call) {
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto backend = login_backend_of(call);
  if (!backend) co_return std::unexpected(backend.error());
  auto entry = commands::get_launch_at_login(**backend);
  if (!entry) co_return error_answer(entry.error());
  co_return nlohmann::json(*entry);
}

// The flag is read before the login entry is sought, so a missing or mistyped argument is reported
// ahead of a shell that is gone. The service and the backend are both moved into the command,
// which needs them beyond its first suspension.
runtime::Task<CommandAnswer> set_launch_at_login(shell::Invocation call) {
  auto service = managed_parameter<CommandService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto enabled = json_parameter<bool>(call, "enabled");
  if (!enabled) co_return std::unexpected(enabled.error());
  auto backend = login_backend_of(call);
  if (!backend) co_return std::unexpected(backend.error());
  co_return answer_of(
      co_await commands::set_launch_at_login(std::move(*service), std::move(*backend), *enabled));
}

// Answers inline with what the controller holds now; starting a check is the business of
// check_for_updates.
CommandAnswer get_available_update(const shell::Invocation& call) {
  auto controller = managed_parameter<updates::UpdateController>(call, "controller");
  if (!controller) return std::unexpected(controller.error());
  return json_answer(commands::get_available_update(**controller));
}

runtime::Task<CommandAnswer> check_for_updates(shell::Invocation call) {
  auto controller = managed_parameter<updates::UpdateController>(call, "controller");
  if (!controller) co_return std::unexpected(controller.error());
  // The argument is required: a caller that leaves it out gets an error, not a default kind of
  // check.
  auto manual = json_parameter<bool>(call, "manual");
  if (!manual) co_return std::unexpected(manual.error());
  auto checked = co_await commands::check_for_updates(std::move(*controller), *manual);
  if (!checked) co_return error_answer(checked.error());
  // Success is answered with null whatever the check found, so a caller that wants the outcome has
  // to ask for it separately, for instance with get_available_update.
  co_return nullptr;
}

// The version comes from the caller and is handed on with the controller; unlike
// check_for_updates, the result of the operation is returned as JSON.
runtime::Task<CommandAnswer> install_update(shell::Invocation call) {
  auto controller = managed_parameter<updates::UpdateController>(call, "controller");
  if (!controller) co_return std::unexpected(controller.error());
  auto version = json_parameter<std::string>(call, "version");
  if (!version) co_return std::unexpected(version.error());
  auto installed = co_await commands::install_update(std::move(*controller), std::move(*version));
  if (!installed) co_return error_answer(installed.error());
  co_return json_answer(*installed);
}

using character::service::CharacterService;

// Where a character command emits its change events: the services' page bridge, which lets the
// shell go while the command waits.
std::expected<std::shared_ptr<runtime::EventEmitter>, nlohmann::json> emitter_of(
    const shell::Invocation& call) {
  // A shell that can no longer be reached is an error here, so the character command is rejected
  // before it starts and does not run without its events.
  auto app = shell_of(call);
  if (!app) return std::unexpected(std::move(app.error()));
  return app->services().events;
}

// A synchronous character read, served by the views of the registered character service.
template <auto Body>
CommandAnswer character_read(const shell::Invocation& call) {
  auto service = managed_parameter<CharacterService>(call, "service");
  if (!service) return std::unexpected(service.error());
  // The pointer to the views is a temporary that lasts until this statement ends. It therefore
  // covers both the read and the conversion to JSON, but nothing later may refer to the views.
  return answer_of(Body(*commands::character_views_of(std::move(*service))));
}

runtime::Task<CommandAnswer> get_character_snapshot(shell::Invocation call) {
  auto service = managed_parameter<CharacterService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  // The awaited value goes straight to json_answer, so a missing service is the one rejection made
  // in this function.
  co_return json_answer(co_await commands::get_character_snapshot(std::move(*service)));
}

runtime::Task<CommandAnswer> submit_character_inputs(shell::Invocation call) {
  auto service = managed_parameter<CharacterService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto id = json_parameter<std::string>(call, "characterId");
  if (!id) co_return std::unexpected(id.error());
  auto input = json_parameter<records::CharacterGenerationInput>(call, "input");
  if (!input) co_return std::unexpected(input.error());
  // The emitter is passed on by reference, so this local must stay in the coroutine frame until
  // the awaited command is done. Passing a temporary's target out of this frame would lose that
  // guarantee.
  auto events = emitter_of(call);
  if (!events) co_return std::unexpected(events.error());
  co_return answer_of(co_await commands::submit_character_inputs(
      **events, std::move(*service), std::move(*id), std::move(*input)));
}

runtime::Task<CommandAnswer> request_character_reroll(shell::Invocation call) {
  auto service = managed_parameter<CharacterService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto id = json_parameter<std::string>(call, "characterId");
  if (!id) co_return std::unexpected(id.error());
  // This argument goes through the reader for optional ones, whose result is passed on as it is.
  // The reader reports its own error type, which is wrapped as JSON below to match the errors of
  // json_parameter.
  auto input = json::read_optional_command_argument<records::CharacterGenerationInput>(
      call.arguments, call.command, "input");
  if (!input) co_return std::unexpected(nlohmann::json(std::move(input.error())));
  co_return answer_of(co_await commands::request_character_reroll(
      std::move(*service), std::move(*id), std::move(*input)));
}

// Both identifiers are plain strings, so the compiler would not notice if they were swapped: the
// character comes first, then the candidate.
runtime::Task<CommandAnswer> select_character_candidate(shell::Invocation call) {
  auto service = managed_parameter<CharacterService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto id = json_parameter<std::string>(call, "characterId");
  if (!id) co_return std::unexpected(id.error());
  auto candidate = json_parameter<std::string>(call, "candidateId");
  if (!candidate) co_return std::unexpected(candidate.error());
  co_return answer_of(co_await commands::select_character_candidate(
      std::move(*service), std::move(*id), std::move(*candidate)));
}

// The commands whose only argument is "characterId" and which emit the character change events.
template <auto Body>
runtime::Task<CommandAnswer> character_id_task(shell::Invocation call) {
  auto service = managed_parameter<CharacterService>(call, "service");
  if (!service) co_return std::unexpected(service.error());
  auto id = json_parameter<std::string>(call, "characterId");
  if (!id) co_return std::unexpected(id.error());
  // Looked up last, after the service and the identifier, and kept in the frame because Body
  // receives the emitter by reference.
  auto events = emitter_of(call);
  if (!events) co_return std::unexpected(events.error());
  co_return answer_of(co_await Body(**events, std::move(*service), std::move(*id)));
}

// The commands whose bodies the program has; a name that is not here is answered as unknown.
const CommandTable& program_commands() {
  // Built once, on the first call, and shared by later ones; the language makes that first
  // construction safe across threads. The wrapper picks how an entry runs: MainThreadBody inline
  // in dispatch, TaskBody as a detached task on the runtime. A body that may wait belongs in a
  // TaskBody. Names must match the caller's spelling exactly, and if one were listed twice the
  // earlier entry would win.
  static const CommandTable table({
      {.name = "quit_app", .body = window_command(commands::quit_app)},
      {.name = "show_main_window", .body = window_command(commands::show_main_window)},
      {.name = "hide_main_window", .body = window_command(commands::hide_main_window)},
      {.name = "get_dashboard_snapshot", .body = MainThreadBody(get_dashboard_snapshot)},
      {.name = "get_current_reminder_animation_command",
       .body = MainThreadBody(get_current_reminder_animation_command)},
      {.name = "log_manual_squats", .body = TaskBody(service_task<commands::log_manual_squats>)},
      {.name = "respond_to_reminder", .body = TaskBody(respond_to_reminder)},
      {.name = "play_reminder_preview",
       .body = TaskBody(service_task<commands::play_reminder_preview>)},
      {.name = "save_settings", .body = TaskBody(save_settings)},
      {.name = "pause_until_tomorrow",
       .body = TaskBody(service_task<commands::pause_until_tomorrow>)},
      {.name = "resume_reminders", .body = TaskBody(service_task<commands::resume_reminders>)},
      {.name = "get_launch_at_login", .body = TaskBody(get_launch_at_login)},
      {.name = "set_launch_at_login", .body = TaskBody(set_launch_at_login)},
      {.name = "get_available_update", .body = MainThreadBody(get_available_update)},
      {.name = "check_for_updates", .body = TaskBody(check_for_updates)},
      {.name = "install_update", .body = TaskBody(install_update)},
      {.name = "get_selected_character_assets",
       .body = MainThreadBody(character_read<commands::get_selected_character_assets>)},
      {.name = "get_installed_character_previews",
       .body = MainThreadBody(character_read<commands::get_installed_character_previews>)},
      {.name = "get_character_snapshot", .body = TaskBody(get_character_snapshot)},
      {.name = "submit_character_inputs", .body = TaskBody(submit_character_inputs)},
      {.name = "request_character_reroll", .body = TaskBody(request_character_reroll)},
      {.name = "select_character_candidate", .body = TaskBody(select_character_candidate)},
      {.name = "refresh_character_status",
       .body = TaskBody(character_id_task<commands::refresh_character_status>)},
      {.name = "select_installed_character",
       .body = TaskBody(character_id_task<commands::select_installed_character>)},
  });
  return table;
}

}  // namespace

// False means that the name is unknown and nothing has been answered, so the reply is left to the
// caller. True means that the command was taken, though a task may answer later.
bool dispatch_command(shell::Invocation call) {
  return program_commands().dispatch(std::move(call));
}

// Completes at once when no CommandService is registered. Otherwise it waits its turn for the lock
// and does nothing with it, so commands queued afterwards are not waited for.
runtime::Task<> finish_state_changing_commands(shell::ShellHandle app) {
  // The lock is first come, first served: once it is ours, every command queued before is done.
  if (auto service = app.registry().find<CommandService>())
    (void)co_await service->command_lock().lock();
}

}  // namespace pelmoranth::app
