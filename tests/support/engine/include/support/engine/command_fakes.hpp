// Fakes of the ports the command layer reads through: the character service's views, the
// system's launch-at-login entry and the main window. Each answers what the test set and can be
// told to fail.
#pragma once

#include "commands/character_commands.hpp"
#include "commands/launch_at_login.hpp"
#include "commands/main_window.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmoranth::test_support::engine {

class FakeCharacterViews final : public commands::CharacterViews {
 public:
  std::expected<records::SelectedCharacterAnswer, commands::CharacterErrorKind> selected =
      records::SelectedCharacterAnswer{records::BuiltinCharacterAssets{"pelmoranth-athlete-two"},
                                       std::nullopt};
  std::expected<std::vector<records::InstalledCharacterPreview>, commands::CharacterErrorKind>
      previews{};
  std::expected<records::CharacterSnapshot, commands::CharacterErrorKind> snapshot{};

  std::expected<records::SelectedCharacterAnswer, commands::CharacterErrorKind>
  read_selected_character_assets() override {
    return selected;
  }
  std::expected<std::vector<records::InstalledCharacterPreview>, commands::CharacterErrorKind>
  read_installed_character_previews() override {
    return previews;
  }
  pelmoranth::runtime::Task<std::expected<records::CharacterSnapshot, commands::CharacterErrorKind>>
  build_character_snapshot() override {
    co_return snapshot;
  }
};

// The entry is a flag; each operation can be told to fail with a text.
class FakeLaunchAtLogin final : public commands::LaunchAtLoginBackend {
 public:
  bool entry = false;
  std::optional<std::string> query_failure;
  std::optional<std::string> enable_failure;
  std::optional<std::string> disable_failure;
  std::vector<std::string> calls;

  std::expected<bool, std::string> query_launch_at_login() override {
    calls.emplace_back("query");
    if (query_failure) {
      return std::unexpected(*query_failure);
    }
    return entry;
  }
  std::expected<void, std::string> enable_launch_at_login() override {
    return change("enable", enable_failure, true);
  }
  std::expected<void, std::string> disable_launch_at_login() override {
    return change("disable", disable_failure, false);
  }

 private:
  std::expected<void, std::string> change(const char* call,
                                          const std::optional<std::string>& failure, bool value) {
    calls.emplace_back(call);
    if (failure) {
      return std::unexpected(*failure);
    }
    entry = value;
    return {};
  }
};

// The window "main" records its calls ("show", "focus", "hide", "quit"); each can be told to fail,
// and the window can be missing.
class FakeMainWindow final : public commands::MainWindow {
 public:
  bool available = true;
  std::map<std::string, std::string, std::less<>> failures;
  std::vector<std::string> calls;

  bool is_available() const override { return available; }
  std::expected<void, std::string> show_window() override { return answer("show"); }
  std::expected<void, std::string> focus_window() override { return answer("focus"); }
  std::expected<void, std::string> hide_window() override { return answer("hide"); }
  std::expected<void, std::string> begin_explicit_quit() override { return answer("quit"); }

 private:
  std::expected<void, std::string> answer(const char* call) {
    calls.emplace_back(call);
    if (const auto failure = failures.find(call); failure != failures.end()) {
      return std::unexpected(failure->second);
    }
    return {};
  }
};

}  // namespace pelmoranth::test_support::engine
