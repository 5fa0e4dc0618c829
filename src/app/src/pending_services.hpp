// The two services that start-up builds behind their own functions, one per step: the character
// service and the update controller. setup.cpp calls only these, so a service's construction,
// registration and background work stay together here.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "character/client/client.hpp"
#include "character/library/library.hpp"
#include "character/library/package.hpp"
#include "panel/reminder_update_hook.hpp"
#include "runtime/registry.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"
#include "updates/controller.hpp"

namespace pelmoranth::app::pending {

// ---- the character service ---------------------------------------------------------------------
struct CharacterServiceSlot {};

// Steps 10 and 11: the empty secret store, then the character service over the data directory,
// the client, the secret store, the library and the verifier.
[[nodiscard]] std::expected<CharacterServiceSlot, std::string> new_character_service(
    const std::filesystem::path& data_dir,
    std::shared_ptr<const character::client::CharacterApiClient> client,
    std::shared_ptr<character::library::CharacterLibrary> library,
    std::shared_ptr<const character::library::PackageVerifier> verifier);
// Step 19, eighth registration: "character service is already managed" when taken.
[[nodiscard]] std::expected<void, std::string> manage_character_service(
    runtime::ServiceRegistry& registry, const CharacterServiceSlot& service);
// Step 20: "character resume monitor already started" when it was.
[[nodiscard]] std::expected<void, std::string> start_resume_monitor(
    const shell::ShellHandle& app, const CharacterServiceSlot& service);

// ---- the update controller ---------------------------------------------------------------------
using UpdateControllerSlot = std::shared_ptr<updates::UpdateController>;

// Step 13: the controller over an update backend wrapping the application handle.
[[nodiscard]] UpdateControllerSlot new_update_controller(const shell::ShellHandle& app);
// Step 14: what the reminder panel tells the controller about reminders on screen.
[[nodiscard]] std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    const shell::ShellHandle& app, const UpdateControllerSlot& controller);
// Step 19, second registration: the action of "Check for Updates" (spawn_tray_update_check).
[[nodiscard]] tray::CheckUpdatesHook::Action tray_update_check_action(
    const shell::ShellHandle& app, const UpdateControllerSlot& controller);
// Step 19, third registration: "update controller is already managed" when taken.
[[nodiscard]] std::expected<void, std::string> manage_update_controller(
    runtime::ServiceRegistry& registry, const UpdateControllerSlot& controller);
// Step 26, second task: the quiet update check (run_startup_update_check).
void spawn_startup_update_check(const shell::ShellHandle& app,
                                const UpdateControllerSlot& controller);

}  // namespace pelmoranth::app::pending
