/*
 * Accepts only schema version 1; an empty optional means the record passed.
 */
#include "records/scheduler_record.hpp"

namespace pelmoranth::records {

std::optional<std::string> scheduler_schema_error(const SchedulerPersistence& state) {
  if (state.schema_version != 1) return "unsupported scheduler schema";
  return std::nullopt;
}

}  // namespace pelmoranth::records
