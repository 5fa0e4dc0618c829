// The one way a warning is recorded and shown: recorded, then emitted to "main" as
// "application-warning"; a failed emit is reported the way the caller names.
#include "state/application_warning.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "support/engine/page_events.hpp"
#include "support/state/state_fixture.hpp"

namespace pelmoranth::state {
namespace {

TEST(RecordAndShowWarning, RecordsThenEmitsTheTextToMain) {
  test_support::state::StateFixture fixture;
  test_support::engine::RecordingEmitter events;
  ::testing::internal::CaptureStderr();
  record_and_show_warning(*fixture.state, events, "the disk is full",
                          WriteErrorLine{"failed to emit test warning: "});
  // The reporter passed in stays unused when the emit succeeds, so nothing may reach standard
  // error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().warning, "the disk is full");
  const auto emitted = events.events_named("application-warning");
  // Stops the test here on a mismatch, because the lines below index the first event.
  ASSERT_EQ(emitted.size(), 1U);
  // The payload is the text as a JSON string, so the quotes belong to it: 16 characters become 18.
  EXPECT_EQ(emitted[0].payload_json, R"("the disk is full")");
  EXPECT_EQ(emitted[0].target, runtime::to_window("main"));
}

// One way to report a failed emit, with the whole standard error text and the recorded warning it
// must leave behind.
struct FailedEmitCase {
  const char* name;
  EmitFailureReport report;
  const char* standard_error;
  const char* warning;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FailedEmitCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedEmit : public ::testing::TestWithParam<FailedEmitCase> {};

TEST_P(FailedEmit, IsReportedAsTheCallerNames) {
  const auto& c = GetParam();
  test_support::state::StateFixture fixture;
  test_support::engine::RecordingEmitter events;
  // This message is the part of each report that follows the caller's prefix.
  events.fail_event("application-warning", "the main window is gone");
  ::testing::internal::CaptureStderr();
  record_and_show_warning(*fixture.state, events, "the disk is full", c.report);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standard_error);
  // The first text must survive the failed emit; a further warning goes on a new line below it and
  // does not replace it.
  EXPECT_EQ(fixture.state->read_dashboard_snapshot().warning, c.warning);
  EXPECT_TRUE(events.events_named("application-warning").empty());
}

// An error line ends in a newline and leaves the warning alone, while a further warning leaves
// standard error empty.
INSTANTIATE_TEST_SUITE_P(
    Reports, FailedEmit,
    ::testing::Values(FailedEmitCase{"ErrorLine", WriteErrorLine{"failed to emit test warning: "},
                                     "failed to emit test warning: the main window is gone\n",
                                     "the disk is full"},
                      FailedEmitCase{"FurtherWarning", RecordFurtherWarning{"not shown: "}, "",
                                     "the disk is full\nnot shown: the main window is gone"}),
    [](const auto& test) { return std::string(test.param.name); });

// A text that is not UTF-8 cannot become a JSON payload: that is the emit's failure.
TEST(RecordAndShowWarning, ATextThatCannotBeWrittenAsJsonIsAFailedEmit) {
  test_support::state::StateFixture fixture;
  test_support::engine::RecordingEmitter events;
  ::testing::internal::CaptureStderr();
  // The space after \xff ends the escape: b is a hex digit and would be read into it. The emitter
  // is not told to fail, so the conversion has to.
  record_and_show_warning(*fixture.state, events, "bad \xff byte",
                          WriteErrorLine{"failed to emit test warning: "});
  // Compares the prefix alone, which leaves the wording of the JSON error free.
  EXPECT_TRUE(
      ::testing::internal::GetCapturedStderr().starts_with("failed to emit test warning: "));
  EXPECT_TRUE(events.events_named("application-warning").empty());
}

}  // namespace
}  // namespace pelmoranth::state
