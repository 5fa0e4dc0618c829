/*
 * Passes update commands on to the update controller and turns its error texts into command errors
 * with the code "update". The controller does the work and keeps the state; no command lock is
 * taken here. The coroutines hold the controller by shared pointer, so it outlives their
 * suspensions.
 */
#include "commands/update_commands.hpp"

#include <utility>

namespace pelmoranth::commands {
namespace {

CommandError update_error(std::string message) {
  return CommandError{.code = "update", .message = std::move(message)};
}

}  // namespace

runtime::Task<std::expected<void, CommandError>> check_for_updates(
    std::shared_ptr<updates::UpdateController> controller, bool manual) {
  auto checked = co_await controller->run_update_operation(manual);
  if (!checked) co_return std::unexpected(update_error(std::move(checked.error())));
  co_return std::expected<void, CommandError>{};
}

runtime::Task<std::expected<records::UpdateInstallOutcome, CommandError>> install_update(
    std::shared_ptr<updates::UpdateController> controller, std::string version) {
  auto installed = co_await controller->request_update_install(std::move(version));
  if (!installed) co_return std::unexpected(update_error(std::move(installed.error())));
  co_return *installed;
}

// Answers at once from what the controller holds, without starting a check.
std::optional<updates::UpdateSnapshot> get_available_update(
    const updates::UpdateController& controller) {
  return controller.read_update_snapshot();
}

}  // namespace pelmoranth::commands
