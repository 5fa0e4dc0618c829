/*
 * Accepts schema version 1 alone; nullopt means valid, a string gives the reason.
 */
#include "storage/scheduler_record.hpp"

namespace pelmoranth::storage {

std::optional<std::string> scheduler_schema_error(const SchedulerPersistence& state) {
  if (state.schema_version != 1) return "unsupported scheduler schema";
  return std::nullopt;
}

}  // namespace pelmoranth::storage
