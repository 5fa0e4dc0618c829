// The services as start-up wires them, over fakes of the desktop: the registry holds them and none
// of them holds the registry, so they all go once it and the record of them are gone.
#include "wiring.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "character/library/library.hpp"
#include "support/engine/engine_harness.hpp"
#include "support/updates/controllable_backend.hpp"

namespace pelmoranth::app {
namespace {

// Supplies wire_services with real character parts and the engine's fakes. The engine keeps its
// own hold on the state and the reminder window, so those two outlive the registry and are not
// among the services watched below.
class Wiring : public ::testing::Test {
 protected:
  test_support::engine::EngineHarness engine;
  test_support::engine::TemporaryDirectory data;

  WiringInputs inputs() {
    character::client::ClientEnvironment environment;
    environment.runtime = engine.runtime;
    environment.clock = engine.runtime->clock();
    // The address only needs to parse; neither test makes a character request of its own.
    auto client = character::client::parse_api_base_url("https://127.0.0.1:9", environment);
    auto library = character::library::open_character_library(data.path());
    EXPECT_TRUE(client && library);
    return {.shell = engine.app(),
            .clock = engine.runtime->clock(),
            .data_dir = data.path(),
            .state = engine.state,
            .character_client = *client,
            .character_library = *library,
            .package_verifier = std::make_shared<character::library::TrustedPackageVerifier>(),
            .reminder_window = engine.window,
            .update_backend = std::make_shared<test_support::updates::ControllableBackend>()};
  }
};

TEST_F(Wiring, EveryServiceGoesWithTheRegistryAndTheRecordOfThem) {
  auto registry = std::make_shared<runtime::ServiceRegistry>();
  auto wired = wire_services(inputs());
  ASSERT_TRUE(wired) << wired.error();
  // The optional lets the test drop the record at a chosen moment. Moving matters: a copy would
  // leave `wired` holding the services until the test ends, and the last check would fail.
  std::optional<AppDependencies> services = std::move(*wired);
  ASSERT_TRUE(register_services(*registry, *services));

  // Weak pointers watch the services without keeping them alive, and `const void` lets one list
  // hold services of different types.
  const std::vector<std::pair<const char*, std::weak_ptr<const void>>> built{
      {"character service", services->character_service},
      {"tray menu", services->tray_menu},
      {"dashboard synchroniser", services->synchroniser},
      {"update controller", services->update_controller},
      {"check-for-updates hook", services->check_updates},
      {"scheduler", services->scheduler},
      {"reminder panel", services->panel},
      {"command service", services->commands}};
  services.reset();
  // With the record gone, the registry has to be what keeps the services alive; this also shows
  // that the expiry below is caused by the reset.
  for (const auto& [name, service] : built) EXPECT_FALSE(service.expired()) << name;
  // Two services holding each other, or one holding the registry, would survive this reset and be
  // named by the next line.
  registry.reset();
  for (const auto& [name, service] : built) EXPECT_TRUE(service.expired()) << name;
}

TEST_F(Wiring, EachServiceIsRegisteredOnceWithTheTextOfAType) {
  auto wired = wire_services(inputs());
  ASSERT_TRUE(wired) << wired.error();
  runtime::ServiceRegistry registry;
  ASSERT_TRUE(register_services(registry, *wired));
  // The lookups compare pointers, so the registry must hand out the very object in the record and
  // not an equal one.
  EXPECT_EQ(registry.find<tray::CheckUpdatesHook>(), wired->check_updates);
  EXPECT_EQ(registry.find<updates::UpdateController>(), wired->update_controller);
  EXPECT_EQ(registry.find<commands::CommandService>(), wired->commands);
  EXPECT_EQ(registry.find<character::service::CharacterService>(), wired->character_service);
  // A second registration is refused with an error that names the service already there, rather
  // than replacing it.
  EXPECT_EQ(register_services(registry, *wired).error(),
            "explicit quitting state is already managed");
}

}  // namespace
}  // namespace pelmoranth::app
