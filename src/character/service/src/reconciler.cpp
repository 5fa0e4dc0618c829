/*
 * Runs the background loop that finishes owed imports first and then polls pending drafts for as
 * long as it lives. Both phases take a snapshot of the library and drafts before and after the
 * work, and the difference between the two decides which change events reach the sink. Each phase
 * keeps its own attempt count for the growing delay, while one atomic counter feeds the jitter of
 * both. start_resume_monitor is the entry point and launches the loop detached.
 */
#include "character/service/reconciler.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace pelmoranth::character::service {
namespace {

using enum CharacterErrorKind;

constexpr std::string_view completed_message = "Character import reconciliation completed.";

// Advanced once for every backoff delay computed, by both phases.
std::atomic<std::uint64_t> backoff_counter{0};

std::uint64_t subsecond_nanos(const runtime::Clock& clock) {
  const auto since_epoch = clock.now().instant.time_since_epoch();
  // Before the epoch the remainder would be negative and turn into a huge unsigned number, so zero
  // stands in for it.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>((since_epoch % std::chrono::seconds(1)).count());
}

runtime::Task<> pause_after_pass(CharacterService& service, std::uint32_t& attempts,
                                 bool back_off) {
  // Clock and counter feed the jitter alone, so a pass without backoff leaves the shared counter
  // untouched.
  const std::uint64_t nanos = back_off ? subsecond_nanos(service.clock()) : 0;
  const std::uint64_t counter = back_off ? backoff_counter.fetch_add(1) : 0;
  co_await runtime::sleep_for(service.runtime(),
                              reconciler_delay(attempts, back_off, nanos, counter));
}

std::optional<std::string> first_owed_completion_id(
    const std::vector<records::ImportCompletion>& owed) {
  if (owed.empty()) return std::nullopt;
  return owed.front().character_id;
}

// One pass over the owed confirmations; true when every one of them was finished.
runtime::Task<bool> resume_pass(CharacterService& service, CharacterEventSink& sink,
                                std::uint32_t& attempts) {
  const CharacterStateSnapshot before = co_await take_character_state_snapshot(service);
  // Read before resuming because finished entries leave the ledger; after a full success this is
  // the only place the id can still come from.
  const auto target_before = first_owed_completion_id(co_await service.import_completions_copy());
  std::optional<CharacterErrorKind> failure;
  if (const auto resumed = co_await service.resume_owed_imports(); !resumed)
    failure = resumed.error();
  const CharacterStateSnapshot after = co_await take_character_state_snapshot(service);
  auto target = first_owed_completion_id(co_await service.import_completions_copy());
  // An entry that is still owed takes precedence, and the one seen earlier is the fallback. With
  // neither, there is no character to name and no event goes out.
  if (!target) target = target_before;
  if (target) {
    const std::string message(failure ? format_character_error(*failure) : completed_message);
    // The "ready" given here is a fallback: the draft list in the later snapshot overrides it when
    // it still holds the id.
    const CharacterResumeError payload =
        build_character_event_payload({*target, {}, "ready", std::nullopt}, after, message);
    report_character_state_changes(sink, before, after, payload);
    if (failure) sink.emit_character_resume_error(payload);
  }
  // Success returns without a pause, so polling begins at once.
  if (!failure) co_return true;
  if (target) {
    co_await pause_after_pass(service, attempts, calls_for_backoff(*failure));
  } else {
    co_await runtime::sleep_for(service.runtime(), reconciler_pause);
  }
  co_return false;
}

runtime::Task<> poll_pass(CharacterService& service, CharacterEventSink& sink,
                          std::set<std::string>& blocked, std::uint32_t& attempts) {
  // A draft blocked by a Vault error becomes eligible again once its capability shows up in the
  // cache.
  for (const auto& id : co_await service.cached_capability_ids()) blocked.erase(id);
  std::vector<records::PendingDraftSummary> drafts = co_await service.pending_drafts_copy();
  std::erase_if(drafts, [&](const auto& draft) { return !should_poll_draft(draft, blocked); });
  bool back_off = false;
  for (const auto& draft : drafts) {
    const CharacterStateSnapshot before = co_await take_character_state_snapshot(service);
    const auto status = co_await service.refresh_draft_status(draft.character_id);
    if (!status) {
      // One Network or Package error is enough to slow the whole pass; the remaining drafts are
      // still refreshed first.
      back_off = back_off || calls_for_backoff(status.error());
      if (status.error() == Vault) blocked.insert(draft.character_id);
    }
    const CharacterStateSnapshot after = co_await take_character_state_snapshot(service);
    const CharacterResumeError payload =
        status ? CharacterResumeError{status->character_id, status->status, status->message}
               : build_character_event_payload(draft, after,
                                               std::string(format_character_error(status.error())));
    report_character_state_changes(sink, before, after, payload);
    // Depends on the current status and not on a change, so the event repeats on each pass while
    // the draft stays in one of these states.
    if (status && (status->status == "actionRequired" || status->status == "awaitingSelection")) {
      sink.emit_character_action_required(payload);
    }
    if (!status) sink.emit_character_resume_error(payload);
  }
  // Runs even when no draft was eligible, which keeps the endless loop in run_character_reconciler
  // from spinning.
  co_await pause_after_pass(service, attempts, back_off);
}

void emit_payload(runtime::EventEmitter& emitter, std::string_view event,
                  std::string_view payload) {
  (void)emitter.emit(event, payload, runtime::AllPages{});
}

}  // namespace

// Listeners get a bare signal with no data, so the payload goes unused.
void PageEventSink::emit_character_state_changed(const CharacterResumeError& /*payload*/) {
  emit_payload(*emitter_, runtime::event_names::character_state_changed, "null");
}

void PageEventSink::emit_character_action_required(const CharacterResumeError& payload) {
  emit_payload(*emitter_, runtime::event_names::character_action_required,
               write_character_resume_error(payload));
}

void PageEventSink::emit_character_resume_error(const CharacterResumeError& payload) {
  emit_payload(*emitter_, runtime::event_names::character_resume_error,
               write_character_resume_error(payload));
}

void PageEventSink::emit_character_library_changed() {
  emit_payload(*emitter_, runtime::event_names::character_library_changed, "null");
}

std::string write_character_resume_error(const CharacterResumeError& payload) {
  // A payload that cannot be serialised is sent as the JSON text null, so the event itself still
  // goes out.
  return json::write_json(payload).value_or("null");
}

runtime::Task<CharacterStateSnapshot> take_character_state_snapshot(CharacterService& service) {
  records::CharacterLibraryStore view = service.snapshot_library();
  std::vector<records::PendingDraftSummary> pending = co_await service.pending_drafts_copy();
  // The last two fields hold fixed values, so comparing two of these snapshots cannot show a
  // change in them.
  co_return CharacterStateSnapshot{.selected_character_id = std::move(view.selected_character_id),
                                   .installed = std::move(view.characters),
                                   .pending = std::move(pending),
                                   .vault_available = false,
                                   .warning = std::nullopt};
}

CharacterResumeError build_character_event_payload(const records::PendingDraftSummary& summary,
                                                   const CharacterStateSnapshot& after,
                                                   std::string message) {
  // The summary may predate the work just done, so the later snapshot wins: a draft still listed
  // gives its new status, one that has moved to the library becomes "ready", and one found in
  // neither keeps the old text.
  std::string status = summary.last_public_status;
  const auto listed = std::ranges::find_if(
      after.pending, [&](const auto& e) { return e.character_id == summary.character_id; });
  if (listed != after.pending.end()) {
    status = listed->last_public_status;
  } else if (std::ranges::any_of(after.installed,
                                 [&](const auto& c) { return c.id == summary.character_id; })) {
    status = "ready";
  }
  return {summary.character_id, std::move(status), std::move(message)};
}

void report_character_state_changes(CharacterEventSink& sink, const CharacterStateSnapshot& before,
                                    const CharacterStateSnapshot& after,
                                    const CharacterResumeError& payload) {
  const auto changes = compare_character_states(before, after, DraftComparison::EveryField);
  if (changes.library) sink.emit_character_library_changed();
  if (changes.drafts) sink.emit_character_state_changed(payload);
}

bool should_poll_draft(const records::PendingDraftSummary& summary,
                       const std::set<std::string>& blocked) {
  if (summary.last_public_status == "draft" || summary.last_public_status == "failed") return false;
  return !blocked.contains(summary.character_id);
}

bool calls_for_backoff(CharacterErrorKind kind) {
  // Other kinds get the normal pause, which also resets the attempt count.
  return kind == Network || kind == Package;
}

std::chrono::milliseconds reconciler_delay(std::uint32_t& attempts, bool back_off,
                                           std::uint64_t subsecond_nanos, std::uint64_t counter) {
  if (!back_off) {
    attempts = 0;
    return reconciler_pause;
  }
  // Counted before the delay is worked out, so the first failure already doubles the 5000 ms unit.
  // Stopping at the maximum keeps a wrap to zero from restarting the backoff.
  if (attempts < UINT32_MAX) ++attempts;
  // Mixing in the counter varies the jitter even when two delays see the same clock remainder.
  const std::uint64_t mixed = std::rotl(counter, 17) ^ subsecond_nanos;
  const double fraction = static_cast<double>(mixed % 10'001) / 10'000.0;
  // Failures one to four give 10000, 20000, 40000 and 80000 ms, and later ones stay there, all
  // subject to the maximum.
  const double base =
      std::min<double>(5000.0 * static_cast<double>(1U << std::min<std::uint32_t>(attempts, 4)),
                       static_cast<double>(max_reconciler_delay.count()));
  // Maps the fraction 0 to 1 onto 0.8 to 1.2. With counter 0 and 5000 ns the fraction is 0.5 and
  // the factor 1.0, so a base of 10000 ms is kept.
  const double factor = std::min(fraction, 1.0) * 0.4 + 0.8;
  const double delay = std::max(0.0, std::round(base * factor));
  // Capped a second time because the factor can lift a base already at the maximum by a fifth.
  return std::min(std::chrono::milliseconds(static_cast<std::int64_t>(delay)),
                  max_reconciler_delay);
}

// Holds both shared pointers by value, so service and sink outlive the caller of the detached
// task.
runtime::Task<> run_character_reconciler(std::shared_ptr<CharacterService> service,
                                         std::shared_ptr<CharacterEventSink> sink) {
  std::uint32_t resume_attempts = 0;
  while (!co_await resume_pass(*service, *sink, resume_attempts)) {
  }
  std::uint32_t poll_attempts = 0;
  std::set<std::string> blocked;
  for (;;) co_await poll_pass(*service, *sink, blocked, poll_attempts);
}

bool start_resume_monitor(const std::shared_ptr<CharacterService>& service,
                          std::shared_ptr<CharacterEventSink> sink) {
  // The mark lets one loop run per service; a repeated call starts nothing and returns false.
  if (!service->mark_resume_monitor_started()) return false;
  runtime::spawn_detached(service->runtime(), run_character_reconciler(service, std::move(sink)));
  return true;
}

}  // namespace pelmoranth::character::service
