/*
 * Checks how settings, logs and scheduler state are loaded from and saved to three JSON files in
 * one directory. A load creates missing files with defaults, and replaces invalid ones after
 * keeping a copy beside them; an I/O error ends it. Saves are validated first, then written to a
 * temporary file that is renamed over the target, so a failure leaves the old content. Appending a
 * log needs an earlier load, while storing settings or scheduler state does not. The tests look at
 * the bytes on disk as well as the returned values, and cause I/O failures through a shared file
 * system object.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "storage/repository.hpp"
#include "support/files/faulty_file_system.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::storage {
namespace {

using test_support::files::read_text;
using test_support::files::write_text;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A log with a fresh random id, so entries can be told apart in comparisons. The default quantity
// of 10 is the one validation accepts; tests pass another to get an invalid log.
records::SquatLog new_log(std::uint8_t quantity = 10) {
  return records::SquatLog{records::Uuid::random_v4(), 1'700'000'000'000, "2024-02-29", quantity,
                           records::SquatLogSource::Manual};
}

std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted to compare them with a list.
  std::ranges::sort(names);
  return names;
}

// The kept copies of an invalid file, "<name>.invalid-<epoch ms>".
std::vector<std::filesystem::path> invalid_copies(const std::filesystem::path& directory,
                                                  std::string_view name) {
  std::vector<std::filesystem::path> copies;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // The file's own name is part of the prefix, so copies of the other files do not count. The
    // order of the result is not fixed.
    if (entry.path().filename().string().starts_with(std::string(name) + ".invalid-")) {
      copies.push_back(entry.path());
    }
  }
  return copies;
}

// Members are built in the order they are declared, and the repository needs the path and the file
// system above it. They are destroyed in reverse, so the repository goes before its directory.
class RepositoryTest : public ::testing::Test {
 protected:
  test_support::files::TemporaryDirectory temporary;
  // Neither level exists at first, so whatever writes here must create both.
  std::filesystem::path data = temporary / "nested" / "data";
  // Shared with the repository, so a test can switch failures on and off after the repository is
  // built.
  std::shared_ptr<test_support::files::FaultyFileSystem> files =
      std::make_shared<test_support::files::FaultyFileSystem>();
  LocalRepository repository{data, files};
};

TEST_F(RepositoryTest, LoadOfAnEmptyDirectoryWritesTheDefaults) {
  const auto state = repository.load();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->settings, records::Settings{});
  EXPECT_EQ(state->logs, records::LogsStore{});
  EXPECT_EQ(state->scheduler, records::SchedulerPersistence{});
  EXPECT_THAT(state->warnings, IsEmpty());
  // The exact list also shows that no temporary file or invalid copy is left behind.
  EXPECT_THAT(names_in(data), ElementsAre("logs.json", "scheduler.json", "settings.json"));
  EXPECT_EQ(read_text(data / "settings.json"),
            json::write_json(records::Settings{}, json::JsonStyle::Pretty).value());
  EXPECT_EQ(read_text(data / "scheduler.json"),
            "{\n  \"schemaVersion\": 1,\n  \"pausedUntilMs\": null\n}");
  // The directory must be open to its owner and to nobody else, mode 0700.
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(RepositoryTest, ValidFilesAreReadAsTheyAre) {
  records::Settings settings;
  settings.interval_minutes = 45;
  const records::LogsStore logs{1, {new_log(), new_log()}};
  std::filesystem::create_directories(data);
  write_text(data / "settings.json", json::write_json(settings).value());
  write_text(data / "logs.json", json::write_json(logs).value());
  // The unknown field must be ignored and not make the file invalid.
  write_text(data / "scheduler.json", R"({"schemaVersion":1,"pausedUntilMs":5,"future":true})");
  const auto state = repository.load();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->settings, settings);
  EXPECT_EQ(state->logs, logs);
  EXPECT_EQ(state->scheduler.paused_until_ms, 5);
  EXPECT_THAT(state->warnings, IsEmpty());
  EXPECT_THAT(invalid_copies(data, "scheduler.json"), IsEmpty());
}

TEST_F(RepositoryTest, InvalidFilesAreResetWithWarningsInFileOrderAndKeptBeside) {
  std::filesystem::create_directories(data);
  // The first log is valid and the second, with quantity 12, is not. One bad entry makes the whole
  // file invalid.
  const std::string bad_logs = R"({"schemaVersion":1,"logs":[)" +
                               json::write_json(new_log()).value() + "," +
                               json::write_json(new_log(12)).value() + "]}";
  write_text(data / "settings.json", "not json");
  write_text(data / "logs.json", bad_logs);
  write_text(data / "scheduler.json", R"({"schemaVersion":3,"pausedUntilMs":null})");

  const auto state = repository.load();
  ASSERT_TRUE(state) << state.error().message();
  // Settings, logs, scheduler: the order in which the files are loaded.
  ASSERT_EQ(state->warnings.size(), 3u);
  EXPECT_EQ(state->warnings[0],
            "settings.json was invalid and has been reset to defaults: expected ident at line 1 "
            "column 1");
  EXPECT_EQ(state->warnings[1],
            "logs.json was invalid and has been reset to defaults: quantity must be 10");
  EXPECT_EQ(
      state->warnings[2],
      "scheduler.json was invalid and has been reset to defaults: unsupported scheduler schema");
  // The valid log is dropped from the loaded state too; it lives on in the kept copy.
  EXPECT_EQ(state->logs, records::LogsStore{});
  EXPECT_EQ(read_text(data / "logs.json"), "{\n  \"schemaVersion\": 1,\n  \"logs\": []\n}");
  EXPECT_EQ(read_text(data / "scheduler.json"),
            json::write_json(records::SchedulerPersistence{}, json::JsonStyle::Pretty).value());

  // The history that one bad entry would have erased survives byte for byte.
  const auto copies = invalid_copies(data, "logs.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_text(copies[0]), bad_logs);
  EXPECT_EQ(read_text(invalid_copies(data, "settings.json").at(0)), "not json");
}

TEST_F(RepositoryTest, EmptyAndByteOrderMarkedFilesAreInvalidNotMissing) {
  // The second text is valid JSON behind a byte order mark, so the mark alone makes it invalid.
  for (const std::string& content :
       {std::string(), "\xEF\xBB\xBF" + json::write_json(records::Settings{}).value()}) {
    // A new directory for each text, so copies from the first round cannot be counted in the
    // second.
    test_support::files::TemporaryDirectory fresh;
    LocalRepository repository_for(fresh.path(), files);
    write_text(fresh / "settings.json", content);
    const auto state = repository_for.load();
    ASSERT_TRUE(state) << state.error().message();
    // The other two files are missing here and get their defaults without a warning, unlike an
    // empty file.
    ASSERT_EQ(state->warnings.size(), 1u);
    EXPECT_THAT(state->warnings[0],
                StartsWith("settings.json was invalid and has been reset to defaults: "));
    EXPECT_EQ(read_text(invalid_copies(fresh.path(), "settings.json").at(0)), content);
  }
}

TEST_F(RepositoryTest, AnExistingCopyOfTheSameNameIsNeverOverwritten) {
  std::filesystem::create_directories(data);
  // Fill every name the next few milliseconds could take with a file that must survive.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (std::int64_t ms = now; ms < now + 50; ++ms) {
    write_text(data / ("settings.json.invalid-" + std::to_string(ms)), "older");
  }
  write_text(data / "settings.json", "{");
  ASSERT_TRUE(repository.load());
  const auto copies = invalid_copies(data, "settings.json");
  // The 50 files made above plus the one new copy. Had the copy taken a used name, there would
  // still be 50.
  ASSERT_EQ(copies.size(), 51u);
  // One copy holds the invalid text, which leaves the 50 older files with their own.
  EXPECT_EQ(std::ranges::count_if(copies, [](const auto& copy) { return read_text(copy) == "{"; }),
            1);
}

TEST_F(RepositoryTest, FailingToKeepTheCopyResetsNothing) {
  std::filesystem::create_directories(data);
  write_text(data / "settings.json", "{");
  // Makes creating the copy fail. The reset must come after the copy, or the user's text would be
  // lost at this point.
  files->fail_create = true;
  const auto state = repository.load();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "repository I/O failed: injected failure");
  EXPECT_EQ(read_text(data / "settings.json"), "{");
}

TEST_F(RepositoryTest, AnUnreadableSettingsFileEndsTheLoadBeforeLogsAreRead) {
  // A directory in place of the file cannot be read at all. That is an I/O error, not invalid
  // content, so nothing is copied or reset.
  std::filesystem::create_directories(data / "settings.json");
  const auto state = repository.load();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), RepositoryError::Kind::Io);
  EXPECT_THAT(state.error().message(), StartsWith("repository I/O failed: "));
  EXPECT_THAT(state.error().message(), EndsWith("Is a directory"));
  // Even a missing logs file would have been created by now, had the load gone on past the
  // settings.
  EXPECT_FALSE(std::filesystem::exists(data / "logs.json"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "settings.json"));
}

TEST_F(RepositoryTest, AFailedDirectoryCreationEndsTheLoad) {
  // A plain file at the parent's path makes it impossible to create the data directory.
  write_text(temporary / "nested", "a file where a directory belongs");
  const auto state = repository.load();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), RepositoryError::Kind::Io);
}

TEST_F(RepositoryTest, AppendBeforeLoadAndInvalidLogsAreRefusedWithoutTouchingFiles) {
  // Without a load the repository does not know the logs already on disk, so it refuses to append
  // to them.
  const auto early = repository.append_log(new_log());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "logs are not loaded; call LocalRepository::load first");

  ASSERT_TRUE(repository.load());
  const std::string before = read_text(data / "logs.json");
  // This time the logs are loaded, so the refusal comes from the quantity alone.
  const auto invalid = repository.append_log(new_log(5));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "squat log failed validation: quantity must be 10");
  EXPECT_EQ(read_text(data / "logs.json"), before);
}

// Only the first append writes the whole text; later ones add the new log's text to it, which
// must give the very bytes a whole write gives, also after a list read in another layout.
TEST_F(RepositoryTest, AppendedLogsAreSavedAsAWholeWriteWritesThem) {
  records::LogsStore expected{1, {new_log(), new_log()}};
  std::filesystem::create_directories(data);
  // Written compactly, while the repository saves in the pretty layout, so the first append has to
  // change the layout of the old entries too.
  write_text(data / "logs.json", json::write_json(expected).value());
  ASSERT_TRUE(repository.load());
  for (int i = 0; i < 3; ++i) {
    expected.logs.push_back(new_log());
    const auto appended = repository.append_log(expected.logs.back());
    ASSERT_TRUE(appended) << appended.error().message();
    // Checked after each append, so that an error in the added text shows at the round that made
    // it.
    EXPECT_EQ(read_text(data / "logs.json"),
              json::write_json(expected, json::JsonStyle::Pretty).value());
  }
  EXPECT_THAT(names_in(data), ElementsAre("logs.json", "scheduler.json", "settings.json"));

  // A second repository over the same directory sees what the first wrote.
  LocalRepository reopened(data);
  EXPECT_EQ(reopened.load().value().logs, expected);
}

TEST_F(RepositoryTest, AFailedRenameLeavesTheTargetAndTheLoadedLogsUnchanged) {
  ASSERT_TRUE(repository.load());
  const records::SquatLog kept = new_log();
  ASSERT_TRUE(repository.append_log(kept));
  const std::string before = read_text(data / "logs.json");

  // The rename is the last step of a save, so here the new text is fully written but does not take
  // the target's place.
  files->fail_rename = true;
  const records::SquatLog lost = new_log();
  const auto failed = repository.append_log(lost);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "repository I/O failed: injected failure");
  EXPECT_EQ(read_text(data / "logs.json"), before);
  // The temporary file holds both logs, which shows the write itself was complete.
  EXPECT_EQ(json::read_json<records::LogsStore>(read_text(data / "logs.json.tmp")).value().logs,
            (std::vector<records::SquatLog>{kept, lost}));

  // Neither the in-memory logs nor the text kept of them took the failed entry; the leftover .tmp
  // is simply reused.
  files->fail_rename = false;
  const records::SquatLog next = new_log();
  ASSERT_TRUE(repository.append_log(next));
  // The failed log must be missing: had it stayed in memory, this save would bring it back.
  EXPECT_EQ(read_text(data / "logs.json"),
            json::write_json(records::LogsStore{1, {kept, next}}, json::JsonStyle::Pretty).value());
  // A successful rename moves the temporary file away.
  EXPECT_FALSE(std::filesystem::exists(data / "logs.json.tmp"));
}

TEST_F(RepositoryTest, AFailedWriteLeavesTheTargetUnchanged) {
  ASSERT_TRUE(repository.load());
  const std::string before = read_text(data / "settings.json");
  // Fails one step earlier than the rename, while the new text is being written.
  files->fail_write = true;
  records::Settings changed;
  changed.launch_at_login = true;
  EXPECT_EQ(repository.store_settings(changed).error().kind(), RepositoryError::Kind::Io);
  EXPECT_EQ(read_text(data / "settings.json"), before);
}

TEST_F(RepositoryTest, StoresValidateBeforeAnyFileIsOpened) {
  files->fail_create_directories = true;  // would fail the store had it got that far
  records::Settings settings;
  settings.interval_minutes = 30;
  const auto refused = repository.store_settings(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "settings.json failed validation: intervalMinutes must be 45 or 60");
  // Schema version 2 is refused on saving as well as on loading; 1 is the version the other tests
  // use.
  const auto scheduler =
      repository.store_scheduler_state(records::SchedulerPersistence{2, std::nullopt});
  ASSERT_FALSE(scheduler);
  EXPECT_EQ(scheduler.error().message(),
            "scheduler.json failed validation: unsupported scheduler schema");
  // A refused store must not even create the directory.
  EXPECT_FALSE(std::filesystem::exists(data));
}

TEST_F(RepositoryTest, StoresWorkWithoutALoadAndCreateTheDirectory) {
  records::Settings settings;
  settings.onboarding_completed = true;
  ASSERT_TRUE(repository.store_settings(settings));
  ASSERT_TRUE(
      repository.store_scheduler_state(records::SchedulerPersistence{1, 1'700'000'000'000}));
  // Read back and compared as a value, so this check does not depend on the layout.
  EXPECT_EQ(json::read_json<records::Settings>(read_text(data / "settings.json")).value(),
            settings);
  EXPECT_EQ(read_text(data / "scheduler.json"),
            "{\n  \"schemaVersion\": 1,\n  \"pausedUntilMs\": 1700000000000\n}");
}

TEST_F(RepositoryTest, ConcurrentAppendsAreAllKept) {
  ASSERT_TRUE(repository.load());
  std::vector<std::jthread> writers;
  writers.reserve(4);
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this] {
      // Each thread appends through the same repository, so loading, adding and saving must not
      // interleave between threads.
      for (int i = 0; i < 10; ++i) ASSERT_TRUE(repository.append_log(new_log()));
    });
  }
  // Destroying the threads joins them. This has to happen before the file is read, or appends
  // could still be running.
  writers.clear();
  // 4 threads with 10 appends each give 40; an append that overwrote another would leave fewer.
  EXPECT_EQ(json::read_json<records::LogsStore>(read_text(data / "logs.json")).value().logs.size(),
            40u);
}

}  // namespace
}  // namespace pelmoranth::storage
