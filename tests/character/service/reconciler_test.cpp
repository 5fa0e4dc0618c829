// The background reconciler under virtual time with a scripted web client and a recording sink:
// its two phases, the pauses between passes, which drafts it polls and the events in their order.
#include <gtest/gtest.h>

#include "character/service/reconciler.hpp"
#include "service_fixture.hpp"
#include "support/engine/page_events.hpp"

namespace pelmoranth::character::service {
namespace {

using namespace test_support::character_service;

using namespace std::chrono_literals;
using enum CharacterErrorKind;
using Event = std::pair<std::string, CharacterResumeError>;

// Keeps the events of all four kinds in one list, so that tests can check their order across
// kinds. The library event has no payload, and an empty one takes its place.
class RecordingSink final : public CharacterEventSink {
 public:
  void emit_character_state_changed(const CharacterResumeError& payload) override {
    events.emplace_back("state", payload);
  }
  void emit_character_action_required(const CharacterResumeError& payload) override {
    events.emplace_back("action", payload);
  }
  void emit_character_resume_error(const CharacterResumeError& payload) override {
    events.emplace_back("error", payload);
  }
  void emit_character_library_changed() override {
    events.emplace_back("library", CharacterResumeError{});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    result.reserve(events.size());
    for (const auto& event : events) result.push_back(event.first);
    return result;
  }
  std::vector<Event> events;
};

class ReconcilerTest : public ServiceFixture {
 protected:
  // Returns when the reconciler has done all it can at the present moment and sleeps, so the first
  // pass is over and its events and calls can be checked at once.
  void start() {
    ASSERT_TRUE(start_resume_monitor(service_, sink_));
    runtime_->run_until_idle();
  }
  // The pause the reconciler sleeps in now.
  std::chrono::milliseconds pause() const {
    // The deadline is a point on the runtime's clock, so the time already elapsed is taken off. It
    // is the nearest deadline of the whole runtime, which is the reconciler's as long as nothing
    // else sleeps.
    const auto deadline = runtime_->next_deadline();
    EXPECT_TRUE(deadline.has_value());
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline.value_or(0ns) -
                                                                 runtime_->elapsed());
  }
  // Moves the clock just to the end of the present pause, which wakes the reconciler for one more
  // pass.
  void next_pass() { runtime_->advance(pause()); }

  // A draft whose package is installed but whose import is still owed to the service.
  void owe_confirmation() {
    adopt(*service_);
    api_->statuses = {status_of(draft_id, "ready", true)};
    api_->package = packages::make_package(64, std::string(draft_id)).build();
    // The first confirmation fails and so leaves the debt; the second entry is the success that a
    // later attempt meets, unless the test scripts its own answers.
    api_->script("complete", {std::unexpected(Api::Network), {}});
    ASSERT_EQ(run(service_->refresh_draft_status(std::string(draft_id))).error(), Network);
    // The calls made while setting up are forgotten, so tests see the reconciler's alone.
    api_->calls.clear();
  }

  // The service's initializer uses api_, so api_ has to be declared before it.
  std::shared_ptr<FakeApi> api_ = std::make_shared<FakeApi>();
  std::shared_ptr<CharacterService> service_ = service_with(api_);
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

TEST_F(ReconcilerTest, WithNothingOwedItPollsAtOnceAndPausesFiveSecondsBetweenQuietPasses) {
  start();
  EXPECT_TRUE(sink_->events.empty());
  EXPECT_EQ(pause(), 5000ms);
  // One monitor already runs for this service, and a second start is refused instead of polling
  // twice.
  EXPECT_FALSE(start_resume_monitor(service_, sink_));
}

TEST_F(ReconcilerTest, AnOwedConfirmationIsFinishedAndReportedBeforePolling) {
  owe_confirmation();
  start();
  // The confirmation is the only call. It settles the draft, so the poll pass that follows finds
  // nothing to ask about.
  EXPECT_EQ(api_->calls, (std::vector<std::string>{"complete " + std::string(draft_id)}));
  ASSERT_EQ(sink_->names(), (std::vector<std::string>{"state"}));
  EXPECT_EQ(sink_->events[0].second,
            (CharacterResumeError{std::string(draft_id), "ready",
                                  "Character import reconciliation completed."}));
  EXPECT_EQ(pause(), 5000ms);
}

TEST_F(ReconcilerTest, ResumingBacksOffAfterNetworkFailuresAndPollsRightAfterSuccess) {
  owe_confirmation();
  // Replaces the success that owe_confirmation left behind: three failures in a row, then the
  // answer that ends the first phase.
  api_->script("complete", {std::unexpected(Api::Network),
                            std::unexpected(Api::Network),
                            std::unexpected(Api::Network),
                            {}});
  start();
  // The base doubles from 10 to 20 to 40 seconds, and chance moves each pause by up to a fifth
  // either way: 10000 gives 8000 to 12000, 20000 gives 16000 to 24000, 40000 gives 32000 to 48000.
  const std::pair<long, long> bounds[] = {{8000, 12000}, {16000, 24000}, {32000, 48000}};
  for (const auto& [low, high] : bounds) {
    const auto waited = pause().count();
    EXPECT_GE(waited, low);
    EXPECT_LE(waited, high);
    ASSERT_FALSE(sink_->events.empty());
    EXPECT_EQ(sink_->events.back().first, "error");
    EXPECT_EQ(sink_->events.back().second.message,
              "the character service is temporarily unavailable");
    // After the third turn this runs the successful attempt, and the poll phase starts in the same
    // step without a pause between them.
    next_pass();
  }
  EXPECT_EQ(sink_->events.back().first, "state");
  EXPECT_EQ(pause(), 5000ms);  // the first poll pass, with nothing left to poll
}

TEST_F(ReconcilerTest, APollReportsTheChangeThenTheActionTheDraftNeeds) {
  adopt(*service_);
  api_->statuses = {status_of(draft_id, "generatingBase")};
  // This refresh records "generatingBase". A draft fresh from adoption would not be polled at all,
  // and the change to "awaitingSelection" needs an earlier status to differ from.
  ASSERT_TRUE(run(service_->refresh_draft_status(std::string(draft_id))));
  auto awaiting = status_of(draft_id, "awaitingSelection");
  awaiting.message = "Choose a character option.";
  api_->statuses = {awaiting};
  start();
  // The state event comes first, so a page hears of the new status before it is told that the user
  // must act.
  ASSERT_EQ(sink_->names(), (std::vector<std::string>{"state", "action"}));
  EXPECT_EQ(sink_->events[1].second,
            (CharacterResumeError{std::string(draft_id), "awaitingSelection",
                                  "Choose a character option."}));
}

TEST_F(ReconcilerTest,
       FailedRefreshesReportTheirKindAndOnlyUnreachableServicesOrBadPackagesBackOff) {
  adopt(*service_);
  api_->statuses = {status_of(draft_id, "generatingBase")};
  ASSERT_TRUE(run(service_->refresh_draft_status(std::string(draft_id))));
  api_->statuses = {std::unexpected(Api::Network)};
  start();
  ASSERT_EQ(sink_->names(), (std::vector<std::string>{"error"}));
  // No new status could be fetched, so the event carries the last one recorded for the draft.
  EXPECT_EQ(sink_->events[0].second,
            (CharacterResumeError{std::string(draft_id), "generatingBase",
                                  "the character service is temporarily unavailable"}));
  EXPECT_GE(pause(), 8000ms);
  EXPECT_LE(pause(), 12000ms);
  // The service answers now, but with something unusable. That is no reason to spare it, so the
  // pause falls back to the plain 5000 ms, whatever failures went before.
  api_->statuses = {std::unexpected(Api::InvalidResponse)};
  next_pass();
  EXPECT_EQ(sink_->events.back().second.message, "the character operation could not be completed");
  EXPECT_EQ(pause(), 5000ms);
  // A package that keeps failing verification is not downloaded again every 5 seconds.
  api_->statuses = {status_of(draft_id, "ready", true)};
  // The package belongs to the other draft, so it fails its check after a full download. This kind
  // of failure does call for the longer pause.
  api_->package = packages::make_package(64, std::string(other_draft_id)).build();
  next_pass();
  EXPECT_EQ(sink_->events.back().second.message, "the character package is invalid");
  EXPECT_GE(pause(), 8000ms);
}

TEST_F(ReconcilerTest, ADraftWithoutItsCapabilityIsSetAside) {
  adopt(*service_);
  adopt(*service_, other_draft_id);
  for (const auto id : {draft_id, other_draft_id}) {
    // Both drafts get a status that is polled; otherwise the silence about the first could not be
    // laid to its missing token.
    ASSERT_TRUE(run(service_->record_draft_status(status_of(id, "generatingBase"))));
  }
  ASSERT_TRUE(secrets_->delete_secret(draft_id, draft_capability_kind));
  start();
  // Without its token no request can be made for the first draft, and its failure does not keep
  // the second from being asked in the same pass.
  EXPECT_EQ(api_->calls, (std::vector<std::string>{"status " + std::string(other_draft_id)}));
  ASSERT_EQ(sink_->names(), (std::vector<std::string>{"error"}));
  EXPECT_EQ(sink_->events.front().second,
            (CharacterResumeError{std::string(draft_id), "generatingBase",
                                  "secure character credential storage is unavailable"}));
  // A missing secret says nothing about the service's health, so the pause is not lengthened.
  EXPECT_EQ(pause(), 5000ms);
  api_->calls.clear();
  next_pass();
  // The next pass again asks only about the other draft.
  EXPECT_EQ(api_->calls, (std::vector<std::string>{"status " + std::string(other_draft_id)}));
}

TEST_F(ReconcilerTest, DraftsInDraftOrFailedAreNotPolled) {
  adopt(*service_);
  adopt(*service_, other_draft_id);
  // The first draft stays as adoption left it and the second is marked failed, so each of the two
  // unpolled states is present once.
  ASSERT_TRUE(run(service_->record_draft_status(status_of(other_draft_id, "failed"))));
  api_->calls.clear();
  start();
  EXPECT_TRUE(api_->calls.empty());
  EXPECT_EQ(pause(), 5000ms);
}

TEST(ReconcilerDelay, GrowsWithTheAttemptsAndStaysWithinItsBounds) {
  struct Case {
    std::uint32_t attempts_before;
    std::uint64_t nanos;
    std::uint64_t counter;
    long low, high;
  };
  // The fourth row has passed the ceiling: 10000 doubled three times is 80000, held at 60000. A
  // fifth less gives the lower bound of 48000, while the upper one stays at 60000 and does not
  // rise to 72000. The last row takes the extreme values, where a careless shift or sum would
  // overflow.
  const Case cases[] = {{0, 0, 0, 8000, 12000},
                        {1, 999'999'999, 7, 16000, 24000},
                        {2, 123, 1, 32000, 48000},
                        {3, 5, 1u << 20, 48000, 60000},
                        {UINT32_MAX, 999'999'999, UINT64_MAX, 48000, 60000}};
  for (const Case& c : cases) {
    // A copy, because reconciler_delay counts the attempt up through the reference it is given.
    std::uint32_t attempts = c.attempts_before;
    const auto delay = reconciler_delay(attempts, true, c.nanos, c.counter).count();
    EXPECT_GE(delay, c.low) << c.attempts_before;
    EXPECT_LE(delay, c.high) << c.attempts_before;
    // At its greatest value the counter stays where it is; wrapping to 0 would bring back the
    // shortest pause after the longest run of failures.
    EXPECT_EQ(attempts, c.attempts_before == UINT32_MAX ? UINT32_MAX : c.attempts_before + 1);
  }
  std::uint32_t attempts = 9;
  // Without a failure the pause is exactly 5000 ms, with no chance in it, and the count of nine
  // attempts is cleared.
  EXPECT_EQ(reconciler_delay(attempts, false, 5, 5), 5000ms);
  EXPECT_EQ(attempts, 0U);
  // x = rotl(0, 17) ^ 10000 = 10000: the factor's top, 1.2.
  attempts = 0;
  EXPECT_EQ(reconciler_delay(attempts, true, 10'000, 0), 12000ms);
  EXPECT_TRUE(calls_for_backoff(Network));
  EXPECT_TRUE(calls_for_backoff(Package));
  EXPECT_FALSE(calls_for_backoff(Vault));
}

TEST(ReconcilerEvents, ThePageSinkSendsPayloadsOnlyWhereThePagesGetThem) {
  auto emitter = std::make_shared<test_support::engine::RecordingEmitter>();
  PageEventSink sink(emitter);
  const CharacterResumeError payload{"id", "ready", "done \"now\""};
  sink.emit_character_library_changed();
  sink.emit_character_state_changed(payload);
  sink.emit_character_action_required(payload);
  // The emitter is made to fail for this one event. The sink's call must still return normally,
  // and the event is missing from the record, which leaves three of the four.
  emitter->fail_event("character-resume-error", "no pages");
  sink.emit_character_resume_error(payload);
  const auto events = emitter->events();
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[0].event, "character-library-changed");
  EXPECT_EQ(events[0].payload_json, "null");
  // The state event was given a payload, yet the page receives "null": the payload's content does
  // not go out with this event.
  EXPECT_EQ(events[1].payload_json, "null");
  // The quotation marks inside the message come out escaped, so the payload stays valid JSON.
  EXPECT_EQ(events[2].payload_json,
            R"({"characterId":"id","status":"ready","message":"done \"now\""})");
}

}  // namespace
}  // namespace pelmoranth::character::service
