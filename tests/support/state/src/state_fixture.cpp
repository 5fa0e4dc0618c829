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

StateFixture::StateFixture(StateOptions options) {
  const auto tz = test_support::runtime::zone(options.zone);
  runtime = std::make_shared<test_support::runtime::VirtualRuntime>(
      test_support::runtime::local_instant(*tz, options.local_start), tz);
  if (options.settings) {
    test_support::files::write_text(
        directory.path() / "settings.json",
        json::write_json(*options.settings, json::JsonStyle::Pretty).value());
  }
  for (const auto& name : options.failing_files) files->fail_replacing(name);
  for (const auto& [name, text] : options.files)
    test_support::files::write_text(directory.path() / name, text);
  auto loaded = pelmoranth::state::AppStateService::load_application_state(
      "0.1.6", std::make_unique<storage::LocalRepository>(directory.path(), files),
      runtime->clock());
  if (!loaded) throw std::runtime_error(loaded.error().full_text());
  state = *loaded;
}

StateFixture::~StateFixture() {
  runtime->shutdown();
}

pelmoranth::runtime::Instant StateFixture::at(const char* local_text) const {
  return test_support::runtime::local_instant(*runtime->clock()->time_zone(), local_text);
}

}  // namespace pelmoranth::test_support::state
