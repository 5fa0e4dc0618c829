/*
 * Turns a set of options into a loaded application state. Settings and extra files go to disk
 * first, then the state is loaded from that folder on the virtual runtime's clock, so loading goes
 * through a real repository. The fixture chains these steps and shuts the runtime down at the end.
 */
#include "support/state/state_fixture.hpp"

#include <stdexcept>

#include "json/json.hpp"
#include "storage/repository.hpp"
#include "support/runtime/system_zone.hpp"

namespace pelmoranth::test_support::state {

records::Settings onboarded_settings() {
  records::Settings settings;
  settings.onboarding_completed = true;
  return settings;
}

std::shared_ptr<test_support::runtime::VirtualRuntime> start_runtime(
    const StateOptions& options, std::optional<boost::asio::any_io_executor> tasks) {
  const auto tz = test_support::runtime::zone(options.zone);
  const auto start = test_support::runtime::local_instant(*tz, options.local_start);
  return tasks ? std::make_shared<test_support::runtime::VirtualRuntime>(start, tz, *tasks)
               : std::make_shared<test_support::runtime::VirtualRuntime>(start, tz);
}

std::shared_ptr<pelmoranth::state::AppStateService> load_state(
    const StateOptions& options, const std::filesystem::path& folder,
    std::shared_ptr<test_support::files::FaultyFileSystem> files,
    test_support::runtime::VirtualRuntime& runtime) {
  if (options.settings) {
    test_support::files::write_text(
        folder / "settings.json",
        json::write_json(*options.settings, json::JsonStyle::Pretty).value());
  }
  // Set before the load, so that the load itself already meets the failure.
  for (const auto& name : options.failing_files) files->fail_replacing(name);
  // Written after the settings, so an entry named settings.json has the last word.
  for (const auto& [name, text] : options.files)
    test_support::files::write_text(folder / name, text);
  auto loaded = pelmoranth::state::AppStateService::load_application_state(
      "0.1.6", std::make_unique<storage::LocalRepository>(folder, std::move(files)),
      runtime.clock());
  if (!loaded) throw std::runtime_error(loaded.error().full_text());
  return *loaded;
}

// Members initialise in declaration order, so the directory and the file system exist before
// load_state uses them.
StateFixture::StateFixture(StateOptions options)
    : runtime(start_runtime(options)),
      state(load_state(options, directory.path(), files, *runtime)) {}

StateFixture::~StateFixture() {
  // Runs before the members are destroyed, while the state and the directory still exist.
  runtime->shutdown();
}

pelmoranth::runtime::Instant StateFixture::at(const char* local_text) const {
  return test_support::runtime::local_instant(*runtime->clock()->time_zone(), local_text);
}

}  // namespace pelmoranth::test_support::state
