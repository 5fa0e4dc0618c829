#include "storage/repository.hpp"

#include <chrono>

namespace pelmoranth::storage {
namespace {

constexpr std::string_view settings_file = "settings.json";
constexpr std::string_view logs_file = "logs.json";
constexpr std::string_view scheduler_file = "scheduler.json";
// Tried one after another when an earlier copy of the same millisecond is already there.
constexpr int invalid_copy_attempts = 1000;

std::filesystem::path with_suffix(const std::filesystem::path& target, std::string_view suffix) {
  std::filesystem::path result = target;
  result += suffix;
  return result;
}

std::int64_t now_epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string RepositoryError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "repository I/O failed: " + detail_;
    case Kind::Json:
      return "repository JSON failed: " + detail_;
    case Kind::Validation:
      return store_ + " failed validation: " + detail_;
    case Kind::LogsNotLoaded:
      return "logs are not loaded; call LocalRepository::load first";
  }
  return detail_;
}

LocalRepository::LocalRepository(std::filesystem::path data_directory,
                                 std::shared_ptr<files::FileSystem> file_system)
    : directory_(std::move(data_directory)), files_(std::move(file_system)) {}

std::expected<void, RepositoryError> LocalRepository::create_directory() {
  auto created = files_->create_directories(directory_);
  if (!created) return std::unexpected(RepositoryError::io(std::move(created.error())));
  return {};
}

template <class Record>
std::expected<void, RepositoryError> LocalRepository::write_json_replacing(
    const std::filesystem::path& target, const Record& record) {
  auto bytes = json::write_json(record, json::JsonStyle::Pretty, std::move(write_buffer_));
  if (!bytes) return std::unexpected(RepositoryError::json(std::move(bytes.error().message)));
  const std::filesystem::path temporary = with_suffix(target, ".tmp");
  auto written = files_->write_synced(temporary, *bytes);
  write_buffer_ = std::move(*bytes);
  if (!written) return std::unexpected(RepositoryError::io(std::move(written.error())));
  auto renamed = files_->rename_replacing(temporary, target);
  if (!renamed) return std::unexpected(RepositoryError::io(std::move(renamed.error())));
  // The new content is in place once the rename succeeded; a failure to flush the directory entry
  // cannot undo that, so reporting it would leave the caller's state behind the file's.
  (void)files_->sync_directory(target.parent_path());
  return {};
}

std::expected<void, RepositoryError> LocalRepository::keep_invalid_copy(
    const std::filesystem::path& target, std::string_view bytes) {
  const std::int64_t stamp = now_epoch_ms();
  for (int attempt = 0; attempt < invalid_copy_attempts; ++attempt) {
    const auto copy = with_suffix(target, ".invalid-" + std::to_string(stamp + attempt));
    auto created = files_->create_synced(copy, bytes);
    if (!created) return std::unexpected(RepositoryError::io(std::move(created.error())));
    if (*created) return {};
  }
  return std::unexpected(RepositoryError::io("cannot keep a copy of the invalid " +
                                             target.filename().string() +
                                             ": every name for it is taken"));
}

template <class Record, class Validate>
std::expected<Record, RepositoryError> LocalRepository::load_file(
    std::string_view name, Validate validate, std::vector<std::string>& warnings) {
  const std::filesystem::path target = directory_ / name;
  auto bytes = files_->read_file(target);
  if (!bytes) return std::unexpected(RepositoryError::io(std::move(bytes.error())));
  // The next save of this file writes about as many bytes again: room for them, and some growth,
  // is set aside once rather than grown step by step on the first save.
  if (*bytes) write_buffer_.reserve((*bytes)->size() + (*bytes)->size() / 4);
  if (!*bytes) {
    Record defaults{};
    auto written = write_json_replacing(target, defaults);
    if (!written) return std::unexpected(std::move(written.error()));
    return defaults;
  }

  auto parsed = json::read_json<Record>(**bytes);
  std::optional<std::string> reason;
  if (!parsed) {
    reason = std::move(parsed.error().message);
  } else {
    reason = validate(*parsed);
  }
  if (!reason) return std::move(*parsed);

  // A bad entry or a file from a newer version must not cost the user the data it holds.
  auto kept = keep_invalid_copy(target, **bytes);
  if (!kept) return std::unexpected(std::move(kept.error()));
  Record defaults{};
  auto written = write_json_replacing(target, defaults);
  if (!written) return std::unexpected(std::move(written.error()));
  warnings.push_back(std::string(name) + " was invalid and has been reset to defaults: " + *reason);
  return defaults;
}

std::expected<LoadedState, RepositoryError> LocalRepository::load() {
  std::lock_guard lock(mutex_);
  auto created = create_directory();
  if (!created) return std::unexpected(std::move(created.error()));

  LoadedState state;
  auto settings = load_file<records::Settings>(settings_file, records::settings_validation_error,
                                               state.warnings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  state.settings = std::move(*settings);
  auto logs =
      load_file<records::LogsStore>(logs_file, records::validate_logs_store, state.warnings);
  if (!logs) return std::unexpected(std::move(logs.error()));
  state.logs = std::move(*logs);
  auto scheduler = load_file<records::SchedulerPersistence>(
      scheduler_file, records::scheduler_schema_error, state.warnings);
  if (!scheduler) return std::unexpected(std::move(scheduler.error()));
  state.scheduler = *scheduler;

  loaded_logs_ = state.logs;
  return state;
}

std::expected<records::LogsStore, RepositoryError> LocalRepository::append_log(
    const records::SquatLog& log) {
  if (auto error = records::validate_squat_log(log)) {
    return std::unexpected(RepositoryError::validation("squat log", std::move(*error)));
  }
  std::lock_guard lock(mutex_);
  if (!loaded_logs_) return std::unexpected(RepositoryError::logs_not_loaded());
  // The entry is appended in place and taken back on any failure, which leaves the loaded logs
  // exactly as they were without copying every log for each save.
  records::LogsStore& logs = *loaded_logs_;
  logs.logs.push_back(log);
  auto saved = [&]() -> std::expected<void, RepositoryError> {
    if (auto error = records::validate_logs_store(logs)) {
      return std::unexpected(
          RepositoryError::validation(std::string(logs_file), std::move(*error)));
    }
    auto created = create_directory();
    if (!created) return created;
    return write_json_replacing(directory_ / logs_file, logs);
  }();
  if (!saved) {
    logs.logs.pop_back();
    return std::unexpected(std::move(saved.error()));
  }
  return logs;
}

std::expected<void, RepositoryError> LocalRepository::store_settings(
    const records::Settings& settings) {
  if (auto error = records::settings_validation_error(settings)) {
    return std::unexpected(
        RepositoryError::validation(std::string(settings_file), std::move(*error)));
  }
  std::lock_guard lock(mutex_);
  auto created = create_directory();
  if (!created) return std::unexpected(std::move(created.error()));
  return write_json_replacing(directory_ / settings_file, settings);
}

std::expected<void, RepositoryError> LocalRepository::store_scheduler_state(
    const records::SchedulerPersistence& state) {
  if (auto error = records::scheduler_schema_error(state)) {
    return std::unexpected(
        RepositoryError::validation(std::string(scheduler_file), std::move(*error)));
  }
  std::lock_guard lock(mutex_);
  auto created = create_directory();
  if (!created) return std::unexpected(std::move(created.error()));
  return write_json_replacing(directory_ / scheduler_file, state);
}

}  // namespace pelmoranth::storage
