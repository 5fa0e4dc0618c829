// What start-up takes from the kind of build it runs in, so that setup.cpp wires one program for
// both. A release build runs on the system's clock, talks to the character web service and the
// update feed it ships with, and trusts only its own signing keys. An automation build
// (PELMORANTH_AUTOMATION, test builds only) runs on a clock a test can move (automation_clock.hpp)
// and takes loopback stand-ins for both services, the CA of their certificates and the keys that
// sign their downloads from its environment. CMake compiles exactly one of release_variant.cpp and
// automation_variant.cpp, so a release build holds none of the automation code.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "character/library/package.hpp"
#include "config/service_addresses.hpp"
#include "runtime/clock.hpp"
#include "shell/shell.hpp"
#include "updates/facility.hpp"

namespace pelmoranth::app {

// The character web service this build talks to, and whom it trusts for it.
struct CharacterServiceTrust {
  std::string base_address = std::string(config::character_service_base_address);
  std::optional<std::string> ca_pem;  // none: the system's CA store
  std::shared_ptr<const character::library::PackageVerifier> verifier =
      std::make_shared<const character::library::TrustedPackageVerifier>();
};

struct BuildVariant {
  std::shared_ptr<const runtime::Clock> clock;
  // Read at once; start-up reports the error where it connects the character client.
  std::expected<CharacterServiceTrust, std::string> character_service;
  updates::FacilitySettings update_facility;
};

// Called once by start-up on the main thread. An automation build registers its clock here, so
// that a second launch can move it.
[[nodiscard]] BuildVariant wire_build_variant(const shell::ShellHandle& app,
                                              const std::vector<std::string>& arguments);

// What this build takes from a second launch's arguments beyond what every build does: an
// automation build moves its clock to a local time they name; a release build takes nothing.
void take_second_launch_arguments(const shell::ShellHandle& app,
                                  const std::vector<std::string>& arguments);

}  // namespace pelmoranth::app
