// The background reconciler: one task per program, started once after the service is built. It
// first finishes the import confirmations an earlier run left owed, then polls every pending
// draft that can still change, pausing 5 seconds after a pass, or a growing randomised pause after
// a pass that could not reach the service. It reports what changed through a CharacterEventSink,
// comparing every field of the pending drafts. It works only through the service's operations: the
// import lock is held inside them (across all owed confirmations of one pass, or one refresh),
// never while the reconciler waits or emits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "character/service/service.hpp"
#include "character/service/state_changes.hpp"
#include "json/json.hpp"
#include "runtime/events.hpp"

namespace pelmoranth::character::service {

// What the reconciler reports of one draft with every character event, not only with the resume
// error it is named for: the draft's id, its public status (or "ready" once installed) and a
// sentence for the user. Only "character-action-required" and "character-resume-error" carry it to
// the pages; the others send "null".
struct CharacterResumeError {
  std::string character_id;
  std::string status;
  std::string message;
  friend bool operator==(const CharacterResumeError&, const CharacterResumeError&) = default;
};

class CharacterEventSink {
 public:
  virtual ~CharacterEventSink() = default;
  virtual void emit_character_state_changed(const CharacterResumeError& payload) = 0;
  virtual void emit_character_action_required(const CharacterResumeError& payload) = 0;
  virtual void emit_character_resume_error(const CharacterResumeError& payload) = 0;
  virtual void emit_character_library_changed() = 0;
};

// The sink of the program: every event goes to every page; a failed emit is ignored.
class PageEventSink final : public CharacterEventSink {
 public:
  explicit PageEventSink(std::shared_ptr<runtime::EventEmitter> emitter)
      : emitter_(std::move(emitter)) {}
  void emit_character_state_changed(const CharacterResumeError& payload) override;
  void emit_character_action_required(const CharacterResumeError& payload) override;
  void emit_character_resume_error(const CharacterResumeError& payload) override;
  void emit_character_library_changed() override;

 private:
  std::shared_ptr<runtime::EventEmitter> emitter_;
};

[[nodiscard]] std::string write_character_resume_error(const CharacterResumeError& payload);
[[nodiscard]] runtime::Task<CharacterStateSnapshot> take_character_state_snapshot(
    CharacterService& service);
[[nodiscard]] CharacterResumeError build_character_event_payload(
    const records::PendingDraftSummary& summary, const CharacterStateSnapshot& after,
    std::string message);
void report_character_state_changes(CharacterEventSink& sink, const CharacterStateSnapshot& before,
                                    const CharacterStateSnapshot& after,
                                    const CharacterResumeError& payload);
[[nodiscard]] bool should_poll_draft(const records::PendingDraftSummary& summary,
                                     const std::set<std::string>& blocked);

inline constexpr std::chrono::milliseconds reconciler_pause{5000};
inline constexpr std::chrono::milliseconds max_reconciler_delay{60000};
// The pause after a pass: 5 s (and attempts back to 0) without a failure that calls for backing
// off, else a jittered 5 s x 2^min(attempts, 4), at most 60 s. `subsecond_nanos` and `counter`
// are the jitter's two sources.
[[nodiscard]] std::chrono::milliseconds reconciler_delay(std::uint32_t& attempts, bool back_off,
                                                         std::uint64_t subsecond_nanos,
                                                         std::uint64_t counter);
// Network failures, and packages that fail verification (which would otherwise be downloaded
// again every 5 seconds), lengthen the pause.
[[nodiscard]] bool calls_for_backoff(CharacterErrorKind kind);

// Runs for ever; `sink` receives the events.
[[nodiscard]] runtime::Task<> run_character_reconciler(std::shared_ptr<CharacterService> service,
                                                       std::shared_ptr<CharacterEventSink> sink);
// Starts the reconciler on the service's runtime unless it was started before (then false).
[[nodiscard]] bool start_resume_monitor(const std::shared_ptr<CharacterService>& service,
                                        std::shared_ptr<CharacterEventSink> sink);

}  // namespace pelmoranth::character::service

template <>
struct pelmoranth::json::JsonRecord<pelmoranth::character::service::CharacterResumeError> {
  using Payload = pelmoranth::character::service::CharacterResumeError;
  static constexpr std::string_view name = "CharacterResumeError";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("characterId", &Payload::character_id),
                      field("status", &Payload::status), field("message", &Payload::message));
};
