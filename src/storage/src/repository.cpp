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

// How a store of logs ends when written pretty: the list, when not empty, closes on a line of its
// own, then the store.
constexpr std::string_view pretty_logs_end = "\n  ]\n}";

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
  auto written = write_text_replacing(target, *bytes);
  write_buffer_ = std::move(*bytes);
  return written;
}

std::expected<void, RepositoryError> LocalRepository::write_text_replacing(
    const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path temporary = with_suffix(target, ".tmp");
  auto written = files_->write_synced(temporary, text);
  if (!written) return std::unexpected(RepositoryError::io(std::move(written.error())));
  auto renamed = files_->rename_replacing(temporary, target);
  if (!renamed) return std::unexpected(RepositoryError::io(std::move(renamed.error())));
  // The new content is in place once the rename succeeded; a failure to flush the directory entry
  // cannot undo that, so reporting it would leave the caller's state behind the file's.
  (void)files_->sync_directory(target.parent_path());
  return {};
}

// Saves the loaded logs, whose last log is new. A history of years is megabytes of text: writing
// it anew for every log would take tens of milliseconds, so the new log's text, as a store of that
// one log writes it, goes in before the end of the text saved last time.
std::expected<void, RepositoryError> LocalRepository::write_logs_with_last_appended() {
  const records::LogsStore& logs = *loaded_logs_;
  const auto target = directory_ / logs_file;
  if (logs.logs.size() < 2 || !logs_text_.ends_with(pretty_logs_end)) {
    auto whole = json::write_json(logs, json::JsonStyle::Pretty, std::move(logs_text_));
    if (!whole) {
      logs_text_.clear();
      return std::unexpected(RepositoryError::json(std::move(whole.error().message)));
    }
    logs_text_ = std::move(*whole);
    auto written = write_text_replacing(target, logs_text_);
    if (!written) logs_text_.clear();
    return written;
  }
  const records::LogsStore alone{logs.schema_version, {logs.logs.back()}};
  auto alone_text = json::write_json(alone, json::JsonStyle::Pretty);
  if (!alone_text)
    return std::unexpected(RepositoryError::json(std::move(alone_text.error().message)));
  // In the store of one log, the log's text stands between the list's "[" and its end.
  const auto list_start = alone_text->find('[');
  if (list_start == std::string::npos || !alone_text->ends_with(pretty_logs_end)) {
    return std::unexpected(RepositoryError::json("a log was not written as a list of logs is"));
  }
  const std::string_view log_text =
      std::string_view(*alone_text)
          .substr(list_start + 1, alone_text->size() - list_start - 1 - pretty_logs_end.size());
  const auto kept = logs_text_.size() - pretty_logs_end.size();
  logs_text_.resize(kept);
  logs_text_ += ',';
  logs_text_ += log_text;
  logs_text_ += pretty_logs_end;
  auto written = write_text_replacing(target, logs_text_);
  if (!written) {
    logs_text_.resize(kept);
    logs_text_ += pretty_logs_end;
  }
  return written;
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
  logs_text_.clear();
  return state;
}

std::expected<void, RepositoryError> LocalRepository::append_log(const records::SquatLog& log) {
  if (auto error = records::validate_squat_log(log)) {
    return std::unexpected(RepositoryError::validation("squat log", std::move(*error)));
  }
  std::lock_guard lock(mutex_);
  if (!loaded_logs_) return std::unexpected(RepositoryError::logs_not_loaded());
  // The loaded logs were valid and the new one is: the store is. The entry is appended in place
  // and taken back on any failure, which leaves the loaded logs exactly as they were.
  records::LogsStore& logs = *loaded_logs_;
  logs.logs.push_back(log);
  auto saved = [&]() -> std::expected<void, RepositoryError> {
    auto created = create_directory();
    if (!created) return created;
    return write_logs_with_last_appended();
  }();
  if (!saved) logs.logs.pop_back();
  return saved;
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
