#include "records/dashboard.hpp"

namespace pelmoranth::records {

SharedLogs::SharedLogs() {
  static const auto no_logs = std::make_shared<const Held>(Held{{}, "[]"});
  held_ = no_logs;
}

SharedLogs::SharedLogs(std::vector<SquatLog> logs) {
  auto text = json::write_json(logs);
  held_ = std::make_shared<const Held>(Held{std::move(logs), text ? std::move(*text) : ""});
}

std::string write_install_update_result(UpdateInstallOutcome outcome) {
  return "\"" + std::string(json::JsonValue<UpdateInstallOutcome>::text_of(outcome)) + "\"";
}

}  // namespace pelmoranth::records

namespace pelmoranth::json {

std::expected<void, JsonError> JsonValue<records::SharedLogs>::read(JsonReader& reader,
                                                                    records::SharedLogs& out) {
  std::vector<records::SquatLog> logs;
  auto read = JsonValue<std::vector<records::SquatLog>>::read(reader, logs);
  if (!read) return read;
  out = records::SharedLogs(std::move(logs));
  return {};
}

}  // namespace pelmoranth::json
