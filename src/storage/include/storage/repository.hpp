// The local repository of the program's own files in the data directory: settings.json,
// logs.json and scheduler.json. It loads them once, repairing missing and invalid files, and
// replaces each file atomically afterwards. It takes only its own mutex, always after the
// application state's, and holds it across the file I/O so that two writes never interleave.
// It must never touch a file on a failed validation, nor change its loaded logs on a failed write.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.hpp"
#include "records/scheduler_record.hpp"
#include "records/settings.hpp"
#include "records/squat_log.hpp"

namespace pelmoranth::storage {

class RepositoryError {
 public:
  enum class Kind { Io, Json, Validation, LogsNotLoaded };

  static RepositoryError io(std::string error) { return {Kind::Io, {}, std::move(error)}; }
  static RepositoryError json(std::string error) { return {Kind::Json, {}, std::move(error)}; }
  static RepositoryError validation(std::string store, std::string message) {
    return {Kind::Validation, std::move(store), std::move(message)};
  }
  static RepositoryError logs_not_loaded() { return {Kind::LogsNotLoaded, {}, {}}; }

  Kind kind() const { return kind_; }
  // For Validation: "settings.json", "logs.json", "scheduler.json" or "squat log".
  const std::string& store() const { return store_; }
  // "repository I/O failed: ...", "settings.json failed validation: ...", and so on.
  std::string message() const;

 private:
  RepositoryError(Kind kind, std::string store, std::string detail)
      : kind_(kind), store_(std::move(store)), detail_(std::move(detail)) {}

  Kind kind_;
  std::string store_;
  std::string detail_;
};

struct LoadedState {
  records::Settings settings;
  records::LogsStore logs;
  records::SchedulerPersistence scheduler;
  // One per file that was invalid and reset, in the order settings, logs, scheduler.
  std::vector<std::string> warnings;
};

class LocalRepository {
 public:
  // Touches no file.
  explicit LocalRepository(
      std::filesystem::path data_directory,
      std::shared_ptr<files::FileSystem> file_system = files::posix_file_system());

  // Creates the directory, then reads each file in turn: a missing one is written with its
  // defaults; an invalid one is kept as "<name>.invalid-<epoch ms>" beside it, overwritten with
  // defaults and reported in `warnings`; an unreadable one ends the load with Io.
  std::expected<LoadedState, RepositoryError> load();
  // Writes logs.json with the log appended. After the first append only the new log is written as
  // text: the rest of the file's text is kept from the save before.
  std::expected<void, RepositoryError> append_log(const records::SquatLog& log);
  std::expected<void, RepositoryError> store_settings(const records::Settings& settings);
  std::expected<void, RepositoryError> store_scheduler_state(
      const records::SchedulerPersistence& state);

  const std::filesystem::path& data_directory() const { return directory_; }

 private:
  template <class Record, class Validate>
  std::expected<Record, RepositoryError> load_file(std::string_view name, Validate validate,
                                                   std::vector<std::string>& warnings);
  std::expected<void, RepositoryError> keep_invalid_copy(const std::filesystem::path& target,
                                                         std::string_view bytes);
  template <class Record>
  std::expected<void, RepositoryError> write_json_replacing(const std::filesystem::path& target,
                                                            const Record& record);
  std::expected<void, RepositoryError> write_text_replacing(const std::filesystem::path& target,
                                                            std::string_view text);
  std::expected<void, RepositoryError> write_logs_with_last_appended();
  std::expected<void, RepositoryError> create_directory();

  std::filesystem::path directory_;
  std::shared_ptr<files::FileSystem> files_;
  std::mutex mutex_;
  std::optional<records::LogsStore> loaded_logs_;
  // Kept between saves so that rewriting a file does not grow a new buffer each time.
  std::string write_buffer_;
  // The text of logs.json as last saved from the loaded logs; empty until the first append.
  std::string logs_text_;
};

}  // namespace pelmoranth::storage
