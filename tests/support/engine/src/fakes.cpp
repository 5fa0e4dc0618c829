/*
 * Test doubles that log what engine code asks of them and let a test steer the outcome. Calls on
 * the reminder window funnel through record, which runs an optional callback, optionally gives way
 * to other threads, then logs the call under the mutex before choosing between an error and a
 * state change. The update hook tracks which reminder is on screen, and the listener counts
 * notifications. The timer scheduler passes work to an inner scheduler while tracking how many
 * timers are pending and the highest such number.
 */
#include "support/engine/fakes.hpp"

#include <random>
#include <thread>

namespace pelmoranth::test_support::engine {
namespace {

// Most calls wait a little; now and then a thread stalls long enough for another pool thread to run
// a whole short command meanwhile, as when the scheduler parks it between its lock and its hop.
constexpr int short_wait_yields = 200;
constexpr int stall_yields = 20000;
constexpr int one_stall_in = 4;

// How often the calling thread gives way before its call takes effect: it varies from call to
// call, as the moment a thread is scheduled again does, so a later call can overtake an earlier
// one.
int yields_for_this_call() {
  // Each thread seeds its generator with the next number, 1 for the first thread and 2 for the
  // second, so threads do not yield in step.
  static std::atomic<unsigned> seeds{1};
  thread_local std::minstd_rand random(seeds.fetch_add(1));
  // One call in 4 on average yields 20000 times; the others draw from 0 to 200, both ends
  // included.
  if (std::uniform_int_distribution(1, one_stall_in)(random) == 1) {
    return stall_yields;
  }
  return std::uniform_int_distribution(0, short_wait_yields)(random);
}

}  // namespace

std::expected<void, std::string> FakeReminderWindow::record(std::string call,
                                                            const std::string& operation) {
  std::function<void(const std::string&)> during;
  {
    // The callback is copied under the lock and run outside it, so it may call back into this
    // fake, to read visible() for example, without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    during = during_;
  }
  if (during) {
    during(call);
  }
  if (yielding_) {
    for (int turn = yields_for_this_call(); turn > 0; --turn) {
      std::this_thread::yield();
    }
  }
  // A call takes effect here, so the log follows the order in which threads reach this lock, not
  // the order in which they entered. A call that goes on to fail is logged too.
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  // A configured error is checked first and returns before created_ or visible_ can change.
  if (const auto failure = failures_.find(operation); failure != failures_.end()) {
    return std::unexpected(failure->second);
  }
  if (operation != "ensure" && !created_) {
    return std::unexpected("reminder panel has not been created");
  }
  if (operation == "ensure") {
    created_ = true;
  } else if (operation == "show") {
    visible_ = true;
  } else if (operation == "hide") {
    visible_ = false;
  }
  return {};
}

std::expected<void, std::string> FakeReminderWindow::ensure_reminder_window() {
  return record("ensure", "ensure");
}
std::expected<void, std::string> FakeReminderWindow::show_reminder_window() {
  return record("show", "show");
}
std::expected<void, std::string> FakeReminderWindow::hide_reminder_window() {
  return record("hide", "hide");
}

std::expected<void, std::string> FakeReminderWindow::reposition_reminder_window(
    records::CharacterSize size) {
  // The size appears only in the log. Failures are looked up under plain "reposition", so one
  // entry covers both sizes.
  return record(size == records::CharacterSize::Small ? "reposition small" : "reposition big",
                "reposition");
}

std::vector<std::string> FakeReminderWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeReminderWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeReminderWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeReminderWindow::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

void FakeReminderWindow::during_calls(std::function<void(const std::string& call)> action) {
  std::lock_guard lock(mutex_);
  during_ = std::move(action);
}

void FakeReminderWindow::yield_on_calls() {
  yielding_ = true;
}

void FakeReminderWindow::fail(std::string operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  // An error stays in force for each later call of that operation until this is called again
  // without one.
  if (error) {
    failures_.insert_or_assign(std::move(operation), std::move(*error));
  } else {
    failures_.erase(operation);
  }
}

void RecordingUpdateHook::note_reminder_started(const records::Uuid& id) {
  std::lock_guard lock(mutex_);
  calls_.push_back("started " + id.to_string());
  on_screen_ = id;
}

void RecordingUpdateHook::handle_reminder_finished_for_update(const records::Uuid& id) {
  std::lock_guard lock(mutex_);
  calls_.push_back("finished " + id.to_string());
  // A finish for a reminder that has already been replaced must not clear the newer one: started
  // A, started B, finished A leaves B on screen.
  if (on_screen_ == id) {
    on_screen_.reset();
  }
}

std::vector<std::string> RecordingUpdateHook::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<records::Uuid> RecordingUpdateHook::on_screen() const {
  std::lock_guard lock(mutex_);
  return on_screen_;
}

void RecordingListener::attach(std::shared_ptr<pelmoranth::state::AppStateService> state) {
  // Stored without a lock, so attach before other threads can notify.
  state_ = std::move(state);
}

std::vector<std::string> RecordingListener::state_changed() {
  if (state_) {
    (void)state_->read_ui_sync_state();
  }
  notifications_.fetch_add(1);
  return {};
}

pelmoranth::runtime::Timer CountingTimerScheduler::schedule_at(
    const pelmoranth::runtime::LocalDateTime& deadline,
    std::function<pelmoranth::runtime::Task<>()> work) {
  scheduled_.fetch_add(1);
  // fetch_add returns the value before the addition, so the 1 is added again to include this
  // timer.
  const auto now_live = live_->fetch_add(1) + 1;
  auto most = most_->load();
  // Raises the peak without a lock. A failed exchange reloads most, so the loop ends once this
  // count is stored or another thread has recorded one at least as high.
  while (now_live > most && !most_->compare_exchange_weak(most, now_live)) {
  }
  // The count drops when the timer fires or when its handle cancels it, whichever comes first.
  auto counted = std::make_shared<std::atomic<bool>>(true);
  auto uncount = [live = live_, counted] {
    // Only the first exchange sees true, so a timer that fires and is then cancelled still
    // subtracts 1, not 2.
    if (counted->exchange(false)) {
      live->fetch_sub(1);
    }
  };
  auto inner = inner_->schedule_at(deadline, [work = std::move(work), uncount] {
    // Dropped before the work runs, so work that schedules its own successor keeps the count at 1
    // instead of briefly raising it to 2.
    uncount();
    return work();
  });
  return pelmoranth::runtime::Timer([inner = std::move(inner), uncount]() mutable {
    inner.cancel();
    uncount();
  });
}

}  // namespace pelmoranth::test_support::engine
