#include "storage/dashboard.hpp"

namespace pelmoranth::storage {

std::string write_install_update_result(UpdateInstallOutcome outcome) {
  return "\"" + std::string(JsonValue<UpdateInstallOutcome>::text_of(outcome)) + "\"";
}

}  // namespace pelmoranth::storage
