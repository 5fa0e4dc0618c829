/*
 * Keeps a list of logs and its compact JSON text together in one shared, constant object. Adding a
 * log builds a new object and leaves the old one to its other holders. An empty text marks a list
 * that could not be written, since an empty list is "[]".
 */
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

SharedLogs SharedLogs::with(const SquatLog& log) const {
  std::vector<SquatLog> logs;
  logs.reserve(size() + 1);
  logs = items();
  logs.push_back(log);
  std::string text;
  // A compact list is "[" and its items' texts, each as the item alone writes, with "," between.
  if (auto log_text = json::write_json(log); log_text && !compact_json().empty()) {
    // From "[A]" and B this makes "[A", then ",", "B" and "]": the old size plus B's size plus 1.
    text.reserve(compact_json().size() + log_text->size() + 1);
    text.append(compact_json(), 0, compact_json().size() - 1);
    if (!empty()) text += ',';
    text += *log_text;
    text += ']';
  }
  SharedLogs more;
  more.held_ = std::make_shared<const Held>(Held{std::move(logs), std::move(text)});
  return more;
}

std::string write_install_update_result(UpdateInstallOutcome outcome) {
  return "\"" + std::string(json::JsonValue<UpdateInstallOutcome>::text_of(outcome)) + "\"";
}

}  // namespace pelmoranth::records

namespace pelmoranth::json {

std::expected<void, JsonError> JsonValue<records::SharedLogs>::read(JsonReader& reader,
                                                                    records::SharedLogs& out) {
  // Reading into a local list leaves out untouched on failure.
  std::vector<records::SquatLog> logs;
  auto read = JsonValue<std::vector<records::SquatLog>>::read(reader, logs);
  if (!read) return read;
  out = records::SharedLogs(std::move(logs));
  return {};
}

}  // namespace pelmoranth::json
