/*
 * Gives SharedLogs an immutable vector behind a shared pointer, fills it from JSON, and writes an
 * install outcome as a quoted string.
 */
#include "storage/dashboard.hpp"

namespace pelmoranth::storage {

SharedLogs::SharedLogs() {
  // One empty vector serves every default-constructed instance, so logs_ starts non-null without a
  // new allocation.
  static const auto no_logs = std::make_shared<const std::vector<SquatLog>>();
  logs_ = no_logs;
}

SharedLogs::SharedLogs(std::vector<SquatLog> logs)
    : logs_(std::make_shared<const std::vector<SquatLog>>(std::move(logs))) {}

std::expected<void, JsonError> JsonValue<SharedLogs>::read(JsonReader& reader, SharedLogs& out) {
  std::vector<SquatLog> logs;
  auto read = JsonValue<std::vector<SquatLog>>::read(reader, logs);
  if (!read) return read;
  // Reached only after a full parse, so a failed read leaves out unchanged.
  out = SharedLogs(std::move(logs));
  return {};
}

std::string write_install_update_result(UpdateInstallOutcome outcome) {
  return "\"" + std::string(JsonValue<UpdateInstallOutcome>::text_of(outcome)) + "\"";
}

}  // namespace pelmoranth::storage
