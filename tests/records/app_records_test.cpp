/*
 * Pins down the exact JSON text of the application's records and the messages for input they
 * refuse. Text goes through read_json into a record, and write_json turns the record back into
 * compact, pretty or canonical text. Reading checks form and types, while separate validation
 * functions check the values and return the first broken rule, or nothing. Arguments of commands
 * come already parsed and go through read_command_argument, whose errors name the argument and the
 * command. The order of keys, checks and messages is part of what is tested, so a reordered field
 * or rule can fail a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/dashboard.hpp"
#include "records/scheduler_record.hpp"
#include "records/settings.hpp"
#include "records/squat_log.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::records {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// characterSize is left out, so that settings_with can add it without making a duplicate key, and
// so that its default can be tested.
constexpr std::string_view minimal_settings =
    R"({"schemaVersion":1,"activeDays":[1,2,3,4,5],"startMinutes":540,"endMinutes":1020,)"
    R"("intervalMinutes":60,"launchAtLogin":false,"onboardingCompleted":false})";

// Puts one more member right after the opening brace, so member must be a complete key and value
// without a comma. A key that the text already has becomes a duplicate, which the refusal test
// uses.
std::string settings_with(std::string_view member) {
  std::string text(minimal_settings);
  text.insert(1, std::string(member) + ",");
  return text;
}

// ---- Settings --------------------------------------------------------------------------------

TEST(Settings, DefaultsWrittenPrettyMatchTheGoldenFile) {
  const std::string golden = test_support::files::read_text(
      std::filesystem::path(PELMORANTH_RECORDS_GOLDEN) / "default-settings.json");
  // Compared byte for byte, so key order, indentation and the missing final line break all count.
  EXPECT_EQ(json::write_json(Settings{}, json::JsonStyle::Pretty).value(), golden);
  EXPECT_EQ(std::ranges::count(golden, '\n'), 15);  // 16 lines, no final line break
  // The defaults must pass their own validation, or settings nobody has changed would be refused.
  EXPECT_EQ(settings_validation_error(Settings{}), std::nullopt);
}

TEST(Settings, CompactFormHasNoWhiteSpace) {
  EXPECT_EQ(
      json::write_json(Settings{}).value(),
      R"({"schemaVersion":1,"activeDays":[1,2,3,4,5],"startMinutes":540,"endMinutes":1020,)"
      R"("intervalMinutes":60,"characterSize":"big","launchAtLogin":false,"onboardingCompleted":false})");
}

// The minimal text holds the default values, so the record equals Settings{} only if the missing
// size is read as big. The unknown key is accepted but not carried over when the record is written
// again.
TEST(Settings, MissingCharacterSizeReadsAsBigAndUnknownKeysAreDropped) {
  const auto read = json::read_json<Settings>(settings_with(R"("theme":{"dark":[true]})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, Settings{});
  EXPECT_THAT(json::write_json(*read).value(), ::testing::Not(HasSubstr("theme")));
}

TEST(Settings, CharacterSizeTexts) {
  struct Case {
    std::string_view text;
    // Empty means that reading must refuse the text.
    std::optional<std::string_view> written;
  };
  // Four spellings are read but two are written: medium becomes small and large becomes big. Case
  // matters, so Big is refused.
  for (const Case& c :
       {Case{"medium", "small"}, Case{"small", "small"}, Case{"big", "big"}, Case{"large", "big"},
        Case{"huge", std::nullopt}, Case{"Big", std::nullopt}}) {
    const auto read = json::read_json<Settings>(
        settings_with(R"("characterSize":")" + std::string(c.text) + "\""));
    if (!c.written) {
      ASSERT_FALSE(read) << c.text;
      // The unchecked rest of the message is the column, which depends on the length of the
      // inserted text.
      EXPECT_THAT(
          read.error().message,
          StartsWith("unknown variant `" + std::string(c.text) +
                     "`, expected one of `medium`, `small`, `big`, `large` at line 1 column"));
      continue;
    }
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_THAT(json::write_json(*read).value(),
                HasSubstr(R"("characterSize":")" + std::string(*c.written) + "\""));
  }
  // A variant may also be written as an object with the name as its one key and null as its value.
  const auto object_form =
      json::read_json<Settings>(settings_with(R"("characterSize":{"small":null})"));
  ASSERT_TRUE(object_form);
  EXPECT_EQ(object_form->character_size, CharacterSize::Small);
  // null is not the same as a missing key: a missing size reads as big, a null one is refused.
  EXPECT_FALSE(json::read_json<Settings>(settings_with(R"("characterSize":null)")));
}

TEST(Settings, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string_view fragment;
  };
  // Reading stops at the first problem. The text with 256, one more than a u8 holds, also lacks
  // startMinutes, yet the message is about the number. Missing fields are named in the record's
  // order, whatever the order of the keys. An array of seven elements is too short, and the ninth
  // of a longer one counts as trailing characters. A byte order mark is refused at the first
  // column.
  const std::vector<Case> cases{
      {settings_with(R"("schemaVersion":1)"), "duplicate field `schemaVersion`"},
      {R"({"activeDays":[],"schemaVersion":1})", "missing field `startMinutes`"},
      {R"({})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"activeDays":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"schemaVersion":1,"startMinutes":-1})", "invalid value: integer `-1`, expected u16"},
      {"[1,[1],540,1020,60,\"big\",false]",
       "invalid length 7, expected struct Settings with 8 elements"},
      {"[1,[1],540,1020,60,\"big\",false,false,1]", "trailing characters"},
      {"42", "invalid type: integer `42`, expected struct Settings"},
      {std::string(minimal_settings) + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"\xEF\xBB\xBF" + std::string(minimal_settings), "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto read = json::read_json<Settings>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error().message, HasSubstr(c.fragment)) << c.text;
    // Each refusal carries a position, the one for empty text included.
    EXPECT_THAT(read.error().message, HasSubstr(" at line ")) << c.text;
  }
}

TEST(Settings, ArrayFormAsFileAndAsArgument) {
  const auto file = json::read_json<Settings>(R"([1,[3,3],0,1439,45,"small",true,true])");
  ASSERT_TRUE(file) << file.error().message;
  // Reading keeps repeated days as they are and does not sort or merge them.
  EXPECT_EQ(file->active_days, (std::vector<std::uint8_t>{3, 3}));
  EXPECT_EQ(file->character_size, CharacterSize::Small);

  // The same array forms as command arguments. These are parsed values and no longer text, so the
  // errors name the key and the command.
  const auto arguments =
      nlohmann::json::parse(R"({"settings":[1,[1],540,1020,60,"big",false,false,true],)"
                            R"("text":"x","array":[1,[1],540,1020,60,"big",false,false]})");
  // Nine elements where eight are expected. For a file the surplus is reported as trailing
  // characters, here as an array that should have fewer elements.
  const auto longer = json::read_command_argument<Settings>(arguments, "save_settings", "settings");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(),
            "invalid args `settings` for command `save_settings`: fewer elements in array");
  const auto text = json::read_command_argument<Settings>(arguments, "save_settings", "text");
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error(), EndsWith("invalid type: string \"x\", expected struct Settings"));
  EXPECT_TRUE(json::read_command_argument<Settings>(arguments, "save_settings", "array"));
}

TEST(Settings, ValidationRulesInOrder) {
  struct Case {
    Settings settings;
    std::optional<std::string> message;
  };
  // Starts from the defaults, which are valid, so a message can only come from the change made
  // here.
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  // The limits are tested on both sides: 1439 is 23:59 and allowed, 1440 is 24 times 60 and
  // refused. An empty or repeated list of days passes, and so does a start later than the end. The
  // last case breaks four rules at once, and the schema is the one reported because it is checked
  // first.
  const std::vector<Case> cases{
      {with([](Settings& s) { s.active_days = {}; }), std::nullopt},
      {with([](Settings& s) {
         s.active_days = {3, 3};
       }),
       std::nullopt},
      {with([](Settings& s) { s.active_days = {0}; }),
       "activeDays must contain ISO weekdays 1 through 7"},
      {with([](Settings& s) { s.active_days = {8}; }),
       "activeDays must contain ISO weekdays 1 through 7"},
      {with([](Settings& s) { s.start_minutes = 1439; }), std::nullopt},
      {with([](Settings& s) { s.start_minutes = 1440; }),
       "startMinutes and endMinutes must be below 1440"},
      {with([](Settings& s) { s.end_minutes = 1440; }),
       "startMinutes and endMinutes must be below 1440"},
      {with([](Settings& s) { s.start_minutes = 1000, s.end_minutes = 500; }), std::nullopt},
      {with([](Settings& s) { s.interval_minutes = 30; }), "intervalMinutes must be 45 or 60"},
      {with([](Settings& s) { s.interval_minutes = 45; }), std::nullopt},
      {with([](Settings& s) {
         s.schema_version = 2, s.active_days = {9}, s.start_minutes = 2000, s.interval_minutes = 1;
       }),
       "unsupported settings schema"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(settings_validation_error(cases[i].settings), cases[i].message) << "case " << i;
  }
}

// ---- SquatLog, LogsStore, SchedulerPersistence ------------------------------------------------

constexpr std::string_view valid_log =
    R"({"id":"6f1c2e4a-0000-4000-8000-000000000000","timestampMs":1700000000000,)"
    R"("localDate":"2024-02-29","quantity":10,"source":"manual"})";

// Builds a log without checking it, so tests can make ones that break the rules. Only the ID is
// parsed, and value() throws if it is no UUID. The timestamp is 0 and the source is the reminder.
SquatLog log_with(std::string_view id, std::uint8_t quantity, std::string local_date) {
  return SquatLog{Uuid::parse(id).value(), 0, std::move(local_date), quantity,
                  SquatLogSource::Reminder};
}

TEST(SquatLog, ReadsBothFormsAndWritesLowerCaseIds) {
  const auto object = json::read_json<SquatLog>(valid_log);
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->source, SquatLogSource::Manual);
  // The sample already has its keys in written order and its ID in lower case, so reading and
  // writing must give back the same bytes.
  EXPECT_EQ(json::write_json(*object).value(), valid_log);

  // The array form takes a braced ID in capitals and the source as an object. Equality with the
  // first record shows that neither spelling survives reading.
  const auto array = json::read_json<SquatLog>(
      R"(["{6F1C2E4A-0000-4000-8000-000000000000}",1700000000000,"2024-02-29",10,{"manual":null}])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(*array, *object);
}

TEST(SquatLog, ReaderRefusals) {
  struct Case {
    std::string_view text;
    std::string_view fragment;
  };
  // A bad value is reported before the fields that are missing after it: the first case lacks four
  // fields, but the message is about the ID. With a good ID alone, the next field in order is
  // named.
  for (const Case& c : {
           Case{R"({"id":"x"})", "UUID parsing failed: invalid length"},
           Case{R"({"id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
           Case{R"({"id":"6f1c2e4a-0000-4000-8000-000000000000","source":"Manual"})",
                "unknown variant `Manual`, expected `reminder` or `manual`"},
           Case{R"({"id":"6f1c2e4a-0000-4000-8000-000000000000","localDate":20240229})",
                "invalid type: integer `20240229`, expected a string"},
           Case{R"({"id":"6f1c2e4a-0000-4000-8000-000000000000"})", "missing field `timestampMs`"},
           Case{R"(["6f1c2e4a-0000-4000-8000-000000000000",1,"2024-01-01",10])",
                "invalid length 4, expected struct SquatLog with 5 elements"},
       }) {
    const auto read = json::read_json<SquatLog>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error().message, HasSubstr(c.fragment)) << c.text;
  }
}

TEST(SquatLog, ValidationRulesInOrder) {
  // The three IDs differ in one digit each. The third group begins with the version, 4 or 1, and
  // the fourth with the variant, 8 or 0.
  const std::string_view v4 = "6f1c2e4a-0000-4000-8000-000000000000";
  const std::string_view v4_odd_variant = "6f1c2e4a-0000-4000-0000-000000000000";
  const std::string_view v1 = "6f1c2e4a-0000-1000-8000-000000000000";
  struct Case {
    SquatLog log;
    std::optional<std::string> message;
  };
  // The order is quantity, ID, date: a version 1 ID with quantity 12 is reported for its quantity.
  // The variant digit is not checked. The date must exist in the calendar, so 29 February passes
  // in 2024 but not in 2023, and it must have exactly the ten characters of the form.
  const std::vector<Case> cases{
      {log_with(v4, 10, "2024-02-29"), std::nullopt},
      {log_with(v4_odd_variant, 10, "2024-02-29"), std::nullopt},
      {log_with(v4, 12, "2024-02-29"), "quantity must be 10"},
      {log_with(v1, 12, "2024-02-29"), "quantity must be 10"},
      {log_with(v1, 10, "2024-02-29"), "id must be a UUID v4"},
      {log_with(v4, 10, "2023-02-29"), "localDate must be a valid YYYY-MM-DD date"},
      {log_with(v4, 10, "2024-13-01"), "localDate must be a valid YYYY-MM-DD date"},
      {log_with(v4, 10, "2024-1-01"), "localDate must be a valid YYYY-MM-DD date"},
      {log_with(v4, 10, "2024-01-01T00"), "localDate must be a valid YYYY-MM-DD date"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(validate_squat_log(cases[i].log), cases[i].message) << "case " << i;
  }
}

// The schema is checked before the logs, so a store with schema 2 and a bad log reports the
// schema. After that the bad log's own message is returned as it is, without its place in the
// list.
TEST(LogsStore, SchemaFirstThenEachLog) {
  const SquatLog good = log_with("6f1c2e4a-0000-4000-8000-000000000000", 10, "2024-02-29");
  const SquatLog bad = log_with("6f1c2e4a-0000-4000-8000-000000000000", 12, "2024-02-29");
  EXPECT_EQ(validate_logs_store(LogsStore{1, {good, good}}), std::nullopt);  // repeated ids allowed
  EXPECT_EQ(validate_logs_store(LogsStore{2, {good}}), "unsupported logs schema");
  EXPECT_EQ(validate_logs_store(LogsStore{2, {bad}}), "unsupported logs schema");
  EXPECT_EQ(validate_logs_store(LogsStore{1, {good, bad}}), "quantity must be 10");
}

TEST(LogsStore, PrettyFormKeepsAnEmptyListOnTheKeysLine) {
  // An empty list stays on one line as a pair of brackets, and the text ends without a line break.
  EXPECT_EQ(json::write_json(LogsStore{}, json::JsonStyle::Pretty).value(),
            "{\n  \"schemaVersion\": 1,\n  \"logs\": []\n}");
  const SquatLog good = log_with("6f1c2e4a-0000-4000-8000-000000000000", 10, "2024-02-29");
  const std::string pretty =
      json::write_json(LogsStore{1, {good}}, json::JsonStyle::Pretty).value();
  EXPECT_EQ(pretty,
            "{\n  \"schemaVersion\": 1,\n  \"logs\": [\n    {\n      \"id\": "
            "\"6f1c2e4a-0000-4000-8000-000000000000\",\n      \"timestampMs\": 0,\n      "
            "\"localDate\": \"2024-02-29\",\n      \"quantity\": 10,\n      \"source\": "
            "\"reminder\"\n    }\n  ]\n}");
  EXPECT_EQ(json::read_json<LogsStore>(pretty).value(), (LogsStore{1, {good}}));
  // A new LogsStore has schema 1, but reading does not fill that in: a file without schemaVersion
  // is refused.
  const auto missing = json::read_json<LogsStore>(R"({"logs":[]})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, StartsWith("missing field `schemaVersion`"));
}

// An absent pause and a null one both read as no pause. Numbers are taken over the full signed
// 64-bit range, down to its minimum, with no check against the present time.
TEST(SchedulerPersistence, PauseMayBeMissingNullOrAnyI64) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> pause;
  };
  for (const Case& c : {Case{R"({"schemaVersion":1})", std::nullopt},
                        Case{R"({"schemaVersion":1,"pausedUntilMs":null})", std::nullopt},
                        Case{R"({"schemaVersion":1,"pausedUntilMs":-9223372036854775808})",
                             std::numeric_limits<std::int64_t>::min()},
                        Case{R"([1,1700000000000])", 1'700'000'000'000}}) {
    const auto read = json::read_json<SchedulerPersistence>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(read->paused_until_ms, c.pause) << c.text;
  }
  EXPECT_EQ(json::write_json(SchedulerPersistence{}, json::JsonStyle::Pretty).value(),
            "{\n  \"schemaVersion\": 1,\n  \"pausedUntilMs\": null\n}");
  // The object form may leave out the pause, but the array form needs both of its elements.
  EXPECT_FALSE(json::read_json<SchedulerPersistence>(R"([1])"));
  // A fraction is refused and not rounded.
  EXPECT_FALSE(json::read_json<SchedulerPersistence>(R"({"schemaVersion":1,"pausedUntilMs":1.5})"));
  EXPECT_EQ(scheduler_schema_error(SchedulerPersistence{3, std::nullopt}),
            "unsupported scheduler schema");
  // This check looks at the schema alone, so a negative pause passes.
  EXPECT_EQ(scheduler_schema_error(SchedulerPersistence{1, -5}), std::nullopt);
}

// ---- Dashboard and reminder records ---------------------------------------------------------

TEST(DashboardRecords, SnapshotIsCompactWithNullsForAbsentValues) {
  // Absent values are written as null and their keys stay, so a reader of the snapshot finds the
  // same keys each time.
  DashboardSnapshot snapshot;
  snapshot.app_version = "0.1.0";
  EXPECT_EQ(json::write_json(snapshot).value(),
            R"({"appVersion":"0.1.0","settings":)" + json::write_json(Settings{}).value() +
                R"(,"logs":[],"todaySnackCount":0,"lifetimeSquatTotal":0,"nextReminderMs":null,)"
                R"("pausedUntilMs":null,"reminderVisible":false,"warning":null})");
}

TEST(DashboardRecords, SharedLogsCompareByContentAndWriteAsTheirArray) {
  const std::vector<SquatLog> two{
      log_with("6f1c2e4a-0000-4000-8000-000000000001", 10, "2026-03-06"),
      log_with("6f1c2e4a-0000-4000-8000-000000000002", 10, "2026-03-05")};
  // Two lists built separately, so that equality has to come from their content and not from
  // sharing the same storage.
  const SharedLogs shared(two);
  const SharedLogs same_content(two);
  EXPECT_EQ(shared, SharedLogs(shared));
  EXPECT_EQ(shared, same_content);
  EXPECT_NE(shared, SharedLogs(std::vector<SquatLog>{two.front()}));
  EXPECT_NE(shared, SharedLogs{});
  EXPECT_EQ(SharedLogs{}, SharedLogs(std::vector<SquatLog>{}));
  SharedLogs moved_from(two);
  // A snapshot is only ever copied: a "move" leaves the source showing its logs.
  const SharedLogs taken(std::move(moved_from));  // NOLINT(performance-move-const-arg)
  EXPECT_EQ(taken, shared);
  EXPECT_EQ(moved_from, shared);  // NOLINT(bugprone-use-after-move)

  DashboardSnapshot snapshot;
  snapshot.logs = shared;
  const auto written = json::write_json(snapshot).value();
  // The comma after the array shows that nothing follows the two logs inside the value, and that
  // the list is written as a plain array without a wrapper.
  EXPECT_THAT(written, HasSubstr(R"("logs":)" + json::write_json(two).value() + ","));
  const auto read = json::read_json<DashboardSnapshot>(written);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->logs.items(), two);
}

// A list grown one log at a time writes exactly as the same list made at once.
TEST(DashboardRecords, SharedLogsWithOneMoreLogWriteAsTheListMadeAtOnce) {
  // The plain vector is the yardstick: it grows by the same log, and the shared list must match it
  // after each step.
  std::vector<SquatLog> logs;
  SharedLogs grown;
  for (const auto* date : {"2026-03-05", "2026-03-06", "2026-03-06"}) {
    const auto more = grown.with(log_with(Uuid::random_v4().to_string(), 10, date));
    // The ID is random, so the log is taken back out of the new list and not built a second time.
    logs.push_back(more.back());
    // with returns a new list. Snapshots that hold the earlier one must not see the added log, so
    // this is checked before grown is replaced.
    EXPECT_EQ(grown.size() + 1, more.size()) << "the earlier list is left as it was";
    grown = more;
    EXPECT_EQ(grown.items(), logs);
    // Compared at one, two and three logs, which covers the first log without a comma as well as
    // those added behind one.
    EXPECT_EQ(grown.compact_json(), json::write_json(logs).value());
  }
}

TEST(DashboardRecords, SharedLogsWriteAsTheirArrayInEveryStyle) {
  const std::vector<SquatLog> two{
      log_with("6f1c2e4a-0000-4000-8000-000000000001", 10, "2026-03-06"),
      log_with("6f1c2e4a-0000-4000-8000-000000000002", 10, "2026-03-05")};
  const SharedLogs shared(two);
  // The second comparison nests the list one level deeper. In the pretty style its lines then need
  // more indentation, so text prepared for the top level would not fit.
  for (const auto style :
       {json::JsonStyle::Compact, json::JsonStyle::Pretty, json::JsonStyle::Canonical}) {
    EXPECT_EQ(json::write_json(shared, style).value(), json::write_json(two, style).value());
    EXPECT_EQ(json::write_json(std::vector{shared, shared}, style).value(),
              json::write_json(std::vector{two, two}, style).value());
  }
  EXPECT_EQ(json::write_json(SharedLogs{}).value(), "[]");
  // A log whose text is not UTF-8 still fails the write of the snapshot that shows it.
  DashboardSnapshot snapshot;
  // The byte 0xff does not occur in valid UTF-8. The write must fail and not pass on or replace
  // the bad byte.
  snapshot.logs = SharedLogs({log_with("6f1c2e4a-0000-4000-8000-000000000003", 10, "\xff")});
  EXPECT_FALSE(json::write_json(snapshot));
}

TEST(DashboardRecords, ReminderAnimationCommandAndOutcome) {
  // The ID is read without dashes and in capitals, and written with dashes in lower case. Phase
  // and size are written as lower-case names.
  const ReminderAnimationCommand command{Uuid::parse("6F1C2E4A00004000800000000000000A").value(),
                                         ReminderPanelPhase::Squatting, true, CharacterSize::Small,
                                         10};
  EXPECT_EQ(json::write_json(command).value(),
            R"({"reminderId":"6f1c2e4a-0000-4000-8000-00000000000a","phase":"squatting",)"
            R"("preview":true,"characterSize":"small","squatCycles":10})");
  // The outcome is a bare JSON string, so the quotes are part of the expected text.
  EXPECT_EQ(write_install_update_result(UpdateInstallOutcome::DeferredUntilReminder),
            "\"deferredUntilReminder\"");
  EXPECT_EQ(write_install_update_result(UpdateInstallOutcome::RestartRequested),
            "\"restartRequested\"");
}

TEST(DashboardRecords, PanelHiddenPayload) {
  // The ID may come as a URN, and other keys in the payload are ignored.
  const auto object = json::read_json<ReminderPanelHiddenPayload>(
      R"({"other":1,"reminderId":"urn:uuid:6f1c2e4a-0000-4000-8000-000000000000"})");
  ASSERT_TRUE(object) << object.error().message;
  EXPECT_EQ(object->reminder_id.to_string(), "6f1c2e4a-0000-4000-8000-000000000000");
  EXPECT_TRUE(
      json::read_json<ReminderPanelHiddenPayload>(R"(["6f1c2e4a-0000-4000-8000-000000000000"])"));
  struct Case {
    std::string_view text;
    std::string_view fragment;
  };
  // In the duplicate case the second value is no UUID, yet the message is about the repeated key:
  // the key is refused before its value is looked at.
  for (const Case& c :
       {Case{R"({})", "missing field `reminderId`"},
        Case{R"({"reminderId":"6f1c2e4a-0000-4000-8000-000000000000","reminderId":"x"})",
             "duplicate field `reminderId`"},
        Case{R"([])",
             "invalid length 0, expected struct ReminderPanelHiddenPayload with 1 element"}}) {
    const auto read = json::read_json<ReminderPanelHiddenPayload>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error().message, HasSubstr(c.fragment));
  }
}

TEST(DashboardRecords, RespondToReminderArguments) {
  // One object holds the good and bad spellings under different keys, and each check below picks
  // its key by name.
  const auto call = nlohmann::json::parse(
      R"({"reminderId":"{6F1C2E4A-0000-4000-8000-000000000000}","plain":"log","object":{"log":null},)"
      R"("capital":"Log","short":"6f1c2e4a000040008000000000000000a","number":7})");
  constexpr std::string_view command = "respond_to_reminder";
  EXPECT_EQ(json::read_command_argument<ReminderResponse>(call, command, "plain").value(),
            ReminderResponse::Log);
  EXPECT_EQ(json::read_command_argument<ReminderResponse>(call, command, "object").value(),
            ReminderResponse::Log);
  // Names of responses are matched by case, so Log is refused although log is accepted.
  EXPECT_EQ(
      json::read_command_argument<ReminderResponse>(call, command, "capital").error(),
      "invalid args `capital` for command `respond_to_reminder`: unknown variant `Log`, expected "
      "`log` or `dismiss`");
  EXPECT_EQ(json::read_command_argument<Uuid>(call, command, "reminderId").value().to_string(),
            "6f1c2e4a-0000-4000-8000-000000000000");
  EXPECT_THAT(
      json::read_command_argument<Uuid>(call, command, "short").error(),
      StartsWith("invalid args `short` for command `respond_to_reminder`: UUID parsing failed: "));
  EXPECT_THAT(json::read_command_argument<Uuid>(call, command, "number").error(),
              EndsWith("invalid type: integer `7`, expected a formatted UUID string"));
  // A missing key has its own wording, which names the command a second time; it is found before
  // the type of the argument plays a part.
  EXPECT_EQ(
      json::read_command_argument<Uuid>(nlohmann::json::object(), command, "reminderId").error(),
      "invalid args `reminderId` for command `respond_to_reminder`: command respond_to_reminder "
      "missing required key reminderId");
}

}  // namespace
}  // namespace pelmoranth::records
