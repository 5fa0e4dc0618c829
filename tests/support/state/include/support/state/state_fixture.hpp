// The application state alone, loaded through a real repository in a temporary data directory,
// on virtual time: the state's tests need nothing of the engine around it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/app_state.hpp"
#include "support/files/faulty_file_system.hpp"
#include "support/files/temporary_directory.hpp"
#include "support/runtime/virtual_runtime.hpp"

namespace pelmoranth::test_support::state {

using test_support::files::read_text;

// Settings with onboarding done: weekdays, 09:00 to 17:00 every 60 minutes unless changed.
records::Settings onboarded_settings();

struct StateOptions {
  const char* zone = "UTC";
  const char* local_start = "2026-03-06T09:59:58";  // a Friday
  std::optional<records::Settings> settings = onboarded_settings();
  // Files to place in the data directory before loading, by name.
  std::vector<std::pair<std::string, std::string>> files{};
  // Replacing these files fails from the start (see FaultyFileSystem::fail_replacing).
  std::vector<std::string> failing_files{};
};

// A virtual runtime at the options' zone and local start; its tasks run on `tasks` when given.
std::shared_ptr<test_support::runtime::VirtualRuntime> start_runtime(
    const StateOptions& options, std::optional<boost::asio::any_io_executor> tasks = {});

// Places the options' files in `folder`, then loads the application state from it through `files`
// on `runtime`'s clock. A load that fails throws its text.
std::shared_ptr<pelmoranth::state::AppStateService> load_state(
    const StateOptions& options, const std::filesystem::path& folder,
    std::shared_ptr<test_support::files::FaultyFileSystem> files,
    test_support::runtime::VirtualRuntime& runtime);

class StateFixture {
 public:
  explicit StateFixture(StateOptions options = {});
  ~StateFixture();
  StateFixture(const StateFixture&) = delete;
  StateFixture& operator=(const StateFixture&) = delete;

  test_support::files::TemporaryDirectory directory;
  std::shared_ptr<test_support::files::FaultyFileSystem> files =
      std::make_shared<test_support::files::FaultyFileSystem>();
  std::shared_ptr<test_support::runtime::VirtualRuntime> runtime;
  std::shared_ptr<pelmoranth::state::AppStateService> state;

  pelmoranth::runtime::Instant at(const char* local_text) const;
};

}  // namespace pelmoranth::test_support::state
