// Commands, timer firings, watchdog ticks and panel-hidden events in random interleavings on a
// thread pool, with virtual time: never two armed timers, a visible panel for every open reminder,
// no deadlock, and reminders still come afterwards. Bounded: a fixed number of actions and a real
// deadline for each quiet point. Run under ThreadSanitizer in CI.
#include "commands/commands.hpp"

#include "support/engine/engine_harness.hpp"

#include <gtest/gtest.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace pelmoranth::commands {
namespace {

using namespace std::chrono_literals;
using test_support::engine::EngineHarness;

// An executor that counts the functions handed to the one it wraps until each has run. Timers start
// work the soak never spawns; with this count a quiet point knows that none is queued or running.
class CountingExecutor {
 public:
  CountingExecutor(boost::asio::any_io_executor inner, std::shared_ptr<std::atomic<int>> pending)
      : inner_(std::move(inner)), pending_(std::move(pending)) {}

  template <class Function>
  void execute(Function&& function) const {
    pending_->fetch_add(1);
    inner_.execute([function = std::forward<Function>(function), pending = pending_]() mutable {
      const Uncount uncount{*pending};
      function();
    });
  }

  boost::asio::execution_context& query(boost::asio::execution::context_t context) const noexcept {
    return boost::asio::query(inner_, context);
  }

  CountingExecutor require(boost::asio::execution::blocking_t::never_t never) const {
    return {boost::asio::require(inner_, never), pending_};
  }

  bool operator==(const CountingExecutor& other) const noexcept {
    return inner_ == other.inner_ && pending_ == other.pending_;
  }

 private:
  struct Uncount {
    std::atomic<int>& pending;
    ~Uncount() { pending.fetch_sub(1); }
  };

  boost::asio::any_io_executor inner_;
  std::shared_ptr<std::atomic<int>> pending_;
};

class Soak {
 public:
  explicit Soak(std::uint32_t seed)
      : random_(seed),
        engine_({.state = {.local_start = "2026-03-06T09:59:00"},
                 .executor = CountingExecutor(pool_.get_executor(), pending_)}) {}

  ~Soak() {
    pool_.stop();
    pool_.join();
  }

  EngineHarness& engine() { return engine_; }

  // Starts `task` on the pool and counts it until it ends.
  void spawn(runtime::Task<> task) {
    running_.fetch_add(1);
    runtime::spawn_detached(
        *engine_.runtime, [](runtime::Task<> inner, std::atomic<int>& running) -> runtime::Task<> {
          co_await std::move(inner);
          running.fetch_sub(1);
        }(std::move(task), running_));
  }

  // Waits (for real, bounded) until every counted task has ended and no work is queued or running
  // on the pool.
  bool settle() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (running_.load() != 0 || pending_->load() != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Moves time forward by `step` one timer deadline at a time and lets the work each firing starts
  // end before time moves on, as on a real clock, where that work takes next to no time. Timers
  // that work arms at or before the end of `step` fire on the way. (advance_timers alone moves on
  // at once: work still running then reads a clock that has jumped ahead, and a timer it arms for
  // "now" is left behind unfired.) Fails when work does not end, or keeps arming timers for the
  // same instant.
  bool advance_settled(std::chrono::nanoseconds step) {
    constexpr int most_firings_at_one_instant = 1000;
    auto& runtime = *engine_.runtime;
    const auto target = runtime.elapsed() + step;
    int firings_at_this_instant = 0;
    for (;;) {
      const auto before = runtime.elapsed();
      const auto next = runtime.next_deadline();
      const bool due = next && *next <= target;
      runtime.advance_timers((due ? *next : target) - before);
      firings_at_this_instant = runtime.elapsed() == before ? firings_at_this_instant + 1 : 0;
      if (!settle() || firings_at_this_instant > most_firings_at_one_instant) {
        return false;
      }
      if (!due) {
        return true;
      }
    }
  }

  // Answers true when a quiet point should follow the action.
  bool random_action() {
    auto& engine = engine_;
    const auto service = engine.commands;
    const auto active = engine.state->read_active_reminder_id();
    switch (pick(0, 11)) {
      case 0:
        spawn([](auto s) -> runtime::Task<> { (void)co_await log_manual_squats(s); }(service));
        break;
      case 1: {
        // The user answers only a panel they can see; a stale page may send any id.
        const auto id = active && engine.window->visible() && pick(0, 3) != 0
                            ? *active
                            : records::Uuid::random_v4();
        const auto response =
            pick(0, 1) == 0 ? records::ReminderResponse::Log : records::ReminderResponse::Dismiss;
        spawn([](auto s, auto i, auto r) -> runtime::Task<> {
          (void)co_await respond_to_reminder(s, i, r);
        }(service, id, response));
        break;
      }
      case 2:
        spawn([](auto s) -> runtime::Task<> { (void)co_await play_reminder_preview(s); }(service));
        break;
      case 3:
        spawn([](auto s) -> runtime::Task<> { (void)co_await pause_until_tomorrow(s); }(service));
        break;
      case 4:
        spawn([](auto s) -> runtime::Task<> { (void)co_await resume_reminders(s); }(service));
        break;
      case 5: {
        auto settings = test_support::engine::onboarded_settings();
        settings.character_size =
            pick(0, 1) == 0 ? records::CharacterSize::Small : records::CharacterSize::Big;
        settings.interval_minutes = pick(0, 1) == 0 ? 45 : 60;
        settings.start_minutes = static_cast<std::uint16_t>(pick(0, 2) * 30);
        settings.end_minutes = 1439;
        settings.active_days = {1, 2, 3, 4, 5, 6, 7};
        spawn([](auto s, auto v) -> runtime::Task<> { (void)co_await save_settings(s, v); }(
                                     service, settings));
        break;
      }
      case 6:
        if (active) {
          spawn([](EngineHarness& e, records::Uuid id) -> runtime::Task<> {
            e.page_events->deliver("reminder", "reminder-panel-hidden",
                                   R"({"reminderId":")" + id.to_string() + R"("})");
            co_return;
          }(engine, *active));
          // The user asks for a preview just as the panel goes away, then leaves the program
          // alone: whatever the preview's panel became is what the quiet point sees.
          if (pick(0, 1) == 0) {
            spawn([](auto s) -> runtime::Task<> {
              (void)co_await play_reminder_preview(s);
            }(service));
            return true;
          }
        }
        break;
      case 7:
        spawn(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::Tick));
        break;
      case 8:
      case 9:
        engine.runtime->advance_timers(std::chrono::milliseconds{pick(0, 3000)});
        break;
      case 10:
        engine.runtime->jump_wall_clock(std::chrono::milliseconds{pick(0, 8000)});
        break;
      default:
        (void)get_dashboard_snapshot(*service);
        (void)get_current_reminder_animation_command(*service);
        break;
    }
    return false;
  }

  int pick(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

 private:
  std::mt19937 random_;
  boost::asio::thread_pool pool_{4};
  std::shared_ptr<std::atomic<int>> pending_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> running_{0};
  EngineHarness engine_;
};

TEST(EngineSoak, RandomInterleavingsKeepOneTimerAVisiblePanelAndNoDeadlock) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  Soak soak(seed);
  auto& engine = soak.engine();
  engine.window->yield_on_calls();
  soak.spawn(engine.scheduler->refresh_scheduler(scheduler::SchedulerTrigger::StartUp));
  ASSERT_TRUE(engine.scheduler->start_scheduler_loop());
  ASSERT_TRUE(soak.settle());

  // Bursts of any length, so that every kind of action is sometimes the last before a quiet point.
  for (int burst = 0; burst < 30; ++burst) {
    for (int action = soak.pick(1, 40); action > 0 && !soak.random_action(); --action) {
    }
    ASSERT_TRUE(soak.settle()) << "commands did not finish: deadlock";
    // Let timed steps that are due now run, then look at a quiet engine.
    ASSERT_TRUE(soak.advance_settled(0ms));
    EXPECT_LE(engine.timers->most_live(), 1);
    if (engine.state->read_dashboard_snapshot().reminder_visible) {
      EXPECT_TRUE(engine.window->visible()) << "an open reminder without its panel";
    }
  }

  // Afterwards the engine still raises reminders: close whatever is open, then wait for a slot.
  soak.spawn(
      [](auto s) -> runtime::Task<> { (void)co_await resume_reminders(s); }(engine.commands));
  ASSERT_TRUE(soak.settle());
  if (const auto open = engine.state->read_active_reminder_id()) {
    soak.spawn([](auto s, auto id) -> runtime::Task<> {
      (void)co_await respond_to_reminder(s, id, records::ReminderResponse::Dismiss);
    }(engine.commands, *open));
    ASSERT_TRUE(soak.settle());
    ASSERT_TRUE(soak.advance_settled(10s));
  }
  ASSERT_FALSE(engine.state->read_dashboard_snapshot().reminder_visible);
  const auto next = engine.state->read_dashboard_snapshot().next_reminder_ms;
  ASSERT_TRUE(next.has_value());
  const auto wait = runtime::Instant{std::chrono::milliseconds{*next}} - engine.runtime->wall_now();
  ASSERT_TRUE(soak.advance_settled(wait));
  EXPECT_TRUE(engine.state->read_dashboard_snapshot().reminder_visible)
      << "the next slot opened no reminder";
  EXPECT_TRUE(engine.window->visible()) << "the next slot's reminder has no panel";
  EXPECT_LE(engine.timers->most_live(), 1);
}

}  // namespace
}  // namespace pelmoranth::commands
