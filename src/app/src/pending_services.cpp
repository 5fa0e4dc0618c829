#include "pending_services.hpp"

namespace pelmoranth::app::pending {
namespace {

// Until the update controller exists nothing waits for a reminder to close.
class NoUpdateController final : public panel::ReminderUpdateHook {
 public:
  void note_reminder_started(const records::Uuid&) override {}
  void handle_reminder_finished_for_update(const records::Uuid&) override {}
};

}  // namespace

std::expected<CharacterServiceSlot, std::string> new_character_service(
    const std::filesystem::path&, std::shared_ptr<const character::client::CharacterApiClient>,
    std::shared_ptr<character::library::CharacterLibrary>,
    std::shared_ptr<const character::library::PackageVerifier>) {
  return CharacterServiceSlot{};
}

std::expected<void, std::string> manage_character_service(runtime::ServiceRegistry&,
                                                          const CharacterServiceSlot&) {
  return {};
}

std::expected<void, std::string> start_resume_monitor(const shell::AppHandle&,
                                                      const CharacterServiceSlot&) {
  return {};
}

UpdateControllerSlot new_update_controller(const shell::AppHandle&) {
  return {};
}

std::shared_ptr<panel::ReminderUpdateHook> new_reminder_update_hook(
    const shell::AppHandle&, const UpdateControllerSlot&) {
  return std::make_shared<NoUpdateController>();
}

tray::CheckUpdatesHook::Action tray_update_check_action(const shell::AppHandle&,
                                                        const UpdateControllerSlot&) {
  return [] {};
}

std::expected<void, std::string> manage_update_controller(runtime::ServiceRegistry&,
                                                          const UpdateControllerSlot&) {
  return {};
}

void spawn_startup_update_check(const shell::AppHandle&, const UpdateControllerSlot&) {}

}  // namespace pelmoranth::app::pending
