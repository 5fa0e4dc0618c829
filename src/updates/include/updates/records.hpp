// The JSON forms of what the update subsystem sends to the dashboard:
// UpdateInfo (the payload of "update-available") and UpdateSnapshot (the answer
// of get_available_update). Compact, keys in this order, absent values written
// as null. No state, no locks.
#pragma once

#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/json.hpp"
#include "updates/controller.hpp"

namespace pelmoranth::json {

template <>
struct JsonRecord<updates::UpdateInfo> {
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields = std::make_tuple(field("version", &updates::UpdateInfo::version),
                                                 field("body", &updates::UpdateInfo::body),
                                                 field("date", &updates::UpdateInfo::date));
};

// NoUpdate has no text: the snapshot is then null as a whole.
template <>
struct JsonEnum<updates::UpdateStatus> {
  static constexpr std::array names{
      std::pair{updates::UpdateStatus::Available, std::string_view("available")},
      std::pair{updates::UpdateStatus::DeferredUntilReminder,
                std::string_view("deferredUntilReminder")},
      std::pair{updates::UpdateStatus::Installing, std::string_view("installing")},
      std::pair{updates::UpdateStatus::InstalledAwaitingRestart,
                std::string_view("installedAwaitingRestart")}};
};

template <>
struct JsonRecord<updates::UpdateSnapshot> {
  static constexpr std::string_view name = "UpdateSnapshot";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::Refuse;
  static constexpr auto fields =
      std::make_tuple(field("update", &updates::UpdateSnapshot::update),
                      field("installStatus", &updates::UpdateSnapshot::install_status),
                      field("error", &updates::UpdateSnapshot::error),
                      field("revision", &updates::UpdateSnapshot::revision));
};

}  // namespace pelmoranth::json
