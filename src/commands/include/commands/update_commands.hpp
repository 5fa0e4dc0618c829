// The update commands of the dashboard: check for updates, install the checked
// update, read what the update controller knows. The bodies only translate: the
// controller owns every decision and every lock, and its failure texts reach
// the page unchanged as command errors with code "update".
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_service.hpp"
#include "records/dashboard.hpp"
#include "runtime/runtime.hpp"
#include "updates/controller.hpp"

namespace pelmoranth::commands {

// Null on success, which includes every failure that `manual` false turns into
// success.
runtime::Task<std::expected<void, CommandError>> check_for_updates(
    std::shared_ptr<updates::UpdateController> controller, bool manual);
runtime::Task<std::expected<records::UpdateInstallOutcome, CommandError>> install_update(
    std::shared_ptr<updates::UpdateController> controller, std::string version);
// Synchronous, on the main thread; none while no update is known.
std::optional<updates::UpdateSnapshot> get_available_update(
    const updates::UpdateController& controller);

}  // namespace pelmoranth::commands
