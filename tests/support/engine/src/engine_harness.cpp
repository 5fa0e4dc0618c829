/*
 * Builds the engine's services on one runtime and lets go of them again. The constructor's order
 * is fixed by what each part is handed: the state needs the runtime, the scheduler needs the
 * state, the panel needs both, and the commands take the panel. The helpers turn recorded events
 * into short texts and play the page's side of the exchange.
 */
#include "support/engine/engine_harness.hpp"

#include "json/json.hpp"

#include <stdexcept>

namespace pelmoranth::test_support::engine {

EngineHarness::EngineHarness(HarnessOptions options) {
  runtime = test_support::state::start_runtime(options.state, options.executor);
  state = test_support::state::load_state(options.state, directory.path(), files, *runtime);
  listener->attach(state);
  timers = std::make_shared<CountingTimerScheduler>(
      std::make_shared<scheduler::RuntimeTimerScheduler>(runtime, runtime->clock()));
  scheduler = std::make_shared<scheduler::SchedulerService>(state, runtime, timers);
  scheduler->set_state_listener(listener);
  // app() copies the runtime pointer, so the runtime must be set by now.
  panel = std::make_shared<panel::ReminderPanelController>(app(), state, scheduler, window,
                                                           listener, update_hook);
  commands = std::make_shared<commands::CommandService>(
      state, std::make_shared<commands::CommandContext>(
                 commands::CommandContext{events, scheduler, listener, panel}));
  registry->manage(state);
  registry->manage(scheduler);
  registry->manage(commands);
  if (options.wire_panel) {
    registry->manage(panel);
    scheduler->set_reminder_presenter(panel);
    if (auto prepared = panel->prepare_reminder_panel(); !prepared) {
      throw std::runtime_error(prepared.error());
    }
    // Drops the window calls recorded during preparation, so a test's list starts empty.
    window->clear_calls();
  }
}

EngineHarness::~EngineHarness() {
  runtime->shutdown();
  registry->clear();
  // The handlers hold services that hold this source; left in place, that cycle would keep them
  // alive after the harness.
  page_events->clear();
}

pelmoranth::runtime::Services EngineHarness::app() const {
  return {runtime, events, page_events};
}

pelmoranth::runtime::Instant EngineHarness::at(const char* local_text) const {
  return test_support::runtime::local_instant(zone(), local_text);
}

std::vector<std::string> EngineHarness::sent_phases() const {
  std::vector<std::string> phases;
  for (const auto& event : events->events_named("reminder-animation-command")) {
    const auto command =
        json::read_json<records::ReminderAnimationCommand>(event.payload_json).value();
    // The phase's number is the index here, so the table must follow the enumerator order.
    const auto& names = json::JsonEnum<records::ReminderPanelPhase>::names;
    phases.push_back(std::string(names[static_cast<std::size_t>(command.phase)].second) + " " +
                     std::to_string(command.squat_cycles));
  }
  return phases;
}

void EngineHarness::page_reports_hidden(const records::Uuid& id) {
  page_events->deliver("reminder", "reminder-panel-hidden",
                       R"({"reminderId":")" + id.to_string() + R"("})");
  // Work the handlers queued has run before this returns.
  runtime->run_until_idle();
}

}  // namespace pelmoranth::test_support::engine
