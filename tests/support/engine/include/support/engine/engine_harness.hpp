// The whole reminder engine over fakes, in a temporary data directory and on virtual time: the
// state loaded through a real repository, the scheduler, the reminder panel controller (registered
// and installed as presenter, as start-up does) and the command service. Tests drive it with the
// virtual runtime and the commands, and look at the fakes and the files.
#pragma once

#include "commands/command_service.hpp"
#include "panel/reminder_panel.hpp"
#include "runtime/registry.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"
#include "support/engine/fakes.hpp"
#include "support/engine/page_events.hpp"
#include "support/files/faulty_file_system.hpp"
#include "support/files/temporary_directory.hpp"
#include "support/runtime/task_runner.hpp"
#include "support/runtime/virtual_runtime.hpp"
#include "support/state/state_fixture.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pelmoranth::test_support::engine {

using test_support::files::FaultyFileSystem;
using test_support::files::read_text;
using test_support::files::TemporaryDirectory;
using test_support::files::write_text;

using test_support::state::onboarded_settings;

struct HarnessOptions {
  // The data directory and clock the state loads from.
  test_support::state::StateOptions state{};
  // Run tasks there instead of on the test's thread (time stays virtual).
  std::optional<boost::asio::any_io_executor> executor{};
  // Register the controller as presenter and the hidden listener, as start-up does.
  bool wire_panel = true;
};

class EngineHarness {
 public:
  explicit EngineHarness(HarnessOptions options = {});
  ~EngineHarness();

  TemporaryDirectory directory;
  std::shared_ptr<FaultyFileSystem> files = std::make_shared<FaultyFileSystem>();
  std::shared_ptr<test_support::runtime::VirtualRuntime> runtime;
  std::shared_ptr<pelmoranth::runtime::ServiceRegistry> registry =
      std::make_shared<pelmoranth::runtime::ServiceRegistry>();
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  std::shared_ptr<FakePageEvents> page_events = std::make_shared<FakePageEvents>();
  std::shared_ptr<FakeReminderWindow> window = std::make_shared<FakeReminderWindow>();
  std::shared_ptr<RecordingUpdateHook> update_hook = std::make_shared<RecordingUpdateHook>();
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<CountingTimerScheduler> timers;
  std::shared_ptr<pelmoranth::state::AppStateService> state;
  std::shared_ptr<scheduler::SchedulerService> scheduler;
  std::shared_ptr<panel::ReminderPanelController> panel;
  std::shared_ptr<commands::CommandService> commands;

  pelmoranth::runtime::Services app() const;
  // The runtime's clock keeps its zone, so the reference stays valid.
  const pelmoranth::runtime::TimeZone& zone() const { return *runtime->clock()->time_zone(); }
  pelmoranth::runtime::Instant at(const char* local_text) const;

  // Runs a task to its end on the virtual runtime without moving time; throws if it does not
  // finish.
  template <class T>
  T run(pelmoranth::runtime::Task<T> task) {
    return test_support::runtime::run_task(*runtime, std::move(task));
  }

  // The "reminder-animation-command" events so far, as "<phase> <squatCycles>" texts.
  std::vector<std::string> sent_phases() const;
  // Delivers "reminder-panel-hidden" from the reminder page.
  void page_reports_hidden(const records::Uuid& id);
};

}  // namespace pelmoranth::test_support::engine
