// The release build's side of build_variant.hpp: the system's clock, and the character web service
// and update feed the program ships with.
#include "build_variant.hpp"

namespace pelmoranth::app {

BuildVariant wire_build_variant(const shell::ShellHandle& app, const std::vector<std::string>&) {
  return {.clock = std::make_shared<runtime::SystemClock>(),
          .character_service = CharacterServiceTrust{},
          .update_facility = updates::facility_settings(app.context())};
}

void take_second_launch_arguments(const shell::ShellHandle&, const std::vector<std::string>&) {}

}  // namespace pelmoranth::app
