// The user's settings record (settings.json, the dashboard's "settings", the save_settings
// argument), its defaults, JSON form and validation. A plain value: no locks, no files.
// Its reader skips unknown keys but must never accept a repeated key or an out-of-range integer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace pelmoranth::records {

enum class CharacterSize { Small, Big };

// Every member starts at its default: weekdays 1-5, 09:00 to 17:00, every 60 minutes, big.
struct Settings {
  static constexpr std::array<std::uint8_t, 5> monday_to_friday{1, 2, 3, 4, 5};

  std::uint32_t schema_version = 1;
  // ISO weekdays, order and repeats kept.
  std::vector<std::uint8_t> active_days{monday_to_friday.begin(), monday_to_friday.end()};
  std::uint16_t start_minutes = 540;
  std::uint16_t end_minutes = 1020;
  std::uint16_t interval_minutes = 60;
  CharacterSize character_size = CharacterSize::Big;
  bool launch_at_login = false;
  bool onboarding_completed = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Nothing when valid, else the first failing rule's message ("intervalMinutes must be 45 or 60").
std::optional<std::string> settings_validation_error(const Settings& settings);

}  // namespace pelmoranth::records

namespace pelmoranth::json {

template <>
struct JsonEnum<records::CharacterSize> {
  static constexpr std::array names{
      std::pair{records::CharacterSize::Small, std::string_view("small")},
      std::pair{records::CharacterSize::Big, std::string_view("big")}};
  // Older texts are still read; they are never written.
  static constexpr std::array accepted{
      std::pair{records::CharacterSize::Small, std::string_view("medium")},
      std::pair{records::CharacterSize::Small, std::string_view("small")},
      std::pair{records::CharacterSize::Big, std::string_view("big")},
      std::pair{records::CharacterSize::Big, std::string_view("large")}};
};

template <>
struct JsonRecord<records::Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Skip;
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &records::Settings::schema_version),
      field("activeDays", &records::Settings::active_days),
      field("startMinutes", &records::Settings::start_minutes),
      field("endMinutes", &records::Settings::end_minutes),
      field("intervalMinutes", &records::Settings::interval_minutes),
      field("characterSize", &records::Settings::character_size, Presence::Defaulted),
      field("launchAtLogin", &records::Settings::launch_at_login),
      field("onboardingCompleted", &records::Settings::onboarding_completed));
};

}  // namespace pelmoranth::json
