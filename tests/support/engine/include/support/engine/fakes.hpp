// Fakes of the engine's outward ports: the reminder window, the update controller's reminder hook
// and the dashboard synchroniser as a listener. Each records what it was asked, is safe to call
// from several threads and can be told to fail.
#pragma once

#include "panel/reminder_update_hook.hpp"
#include "panel/reminder_window.hpp"
#include "scheduler/scheduler.hpp"
#include "state/app_state.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmoranth::test_support::engine {

class FakeReminderWindow final : public panel::ReminderWindow {
 public:
  std::expected<void, std::string> ensure_reminder_window() override;
  std::expected<void, std::string> show_reminder_window() override;
  std::expected<void, std::string> hide_reminder_window() override;
  std::expected<void, std::string> reposition_reminder_window(records::CharacterSize size) override;

  // "ensure", "show", "hide", "reposition small", "reposition big", in call order.
  std::vector<std::string> calls() const;
  void clear_calls();
  bool visible() const;
  bool created() const;
  // Every later call of `operation` ("ensure", "show", "hide", "reposition") fails with `error`.
  void fail(std::string operation, std::optional<std::string> error);
  // Runs during each call (before it answers), as if something happened while the main thread
  // worked on the window.
  void during_calls(std::function<void(const std::string& call)> action);
  // From now on each call gives up its thread for a while (longer or shorter each time) before it
  // takes effect, as the real window's hop to the main thread lets the other threads run meanwhile.
  void yield_on_calls();

 private:
  std::expected<void, std::string> record(std::string call, const std::string& operation);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::function<void(const std::string&)> during_;
  bool created_ = false;
  bool visible_ = false;
  std::atomic<bool> yielding_{false};
};

class RecordingUpdateHook final : public panel::ReminderUpdateHook {
 public:
  void note_reminder_started(const records::Uuid& id) override;
  void handle_reminder_finished_for_update(const records::Uuid& id) override;

  // "started <id>" and "finished <id>" in call order.
  std::vector<std::string> calls() const;
  // The reminder the update controller would now think is on screen.
  std::optional<records::Uuid> on_screen() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<records::Uuid> on_screen_;
};

// Counts notifications; like the dashboard synchroniser, each one reads the state's sync view.
class RecordingListener final : public scheduler::SchedulerListener {
 public:
  explicit RecordingListener(std::shared_ptr<pelmoranth::state::AppStateService> state = nullptr)
      : state_(std::move(state)) {}
  void attach(std::shared_ptr<pelmoranth::state::AppStateService> state);

  std::vector<std::string> state_changed() override;
  int notifications() const { return notifications_.load(); }

 private:
  std::shared_ptr<pelmoranth::state::AppStateService> state_;
  std::atomic<int> notifications_{0};
};

// A TimerScheduler that counts the timers alive at once, over a real one.
class CountingTimerScheduler final : public scheduler::TimerScheduler {
 public:
  explicit CountingTimerScheduler(std::shared_ptr<scheduler::TimerScheduler> inner)
      : inner_(std::move(inner)) {}
  pelmoranth::runtime::Timer schedule_at(
      const pelmoranth::runtime::LocalDateTime& deadline,
      std::function<pelmoranth::runtime::Task<>()> work) override;

  int live() const { return live_->load(); }
  int most_live() const { return most_->load(); }
  int scheduled() const { return scheduled_.load(); }

 private:
  std::shared_ptr<scheduler::TimerScheduler> inner_;
  std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> most_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> scheduled_{0};
};

}  // namespace pelmoranth::test_support::engine
