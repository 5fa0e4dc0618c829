/*
 * Limits what a page's call may cost. Two checks bound its arguments, first by length and then by
 * the number of JSON values, with limits looked up per command. Admission then counts the calls
 * and argument units each window has waiting, and gives out a share that returns them when it is
 * released.
 */
#include "shell/page_calls.hpp"

#include "json/counts.hpp"

namespace pelmoranth::shell {

std::expected<void, std::string> check_argument_length(const config::PermissionTables& tables,
                                                       std::string_view command,
                                                       std::size_t units) {
  const auto cap = config::page_call_limits(tables, command).text_units;
  if (units <= cap) return {};
  return std::unexpected("the arguments of " + std::string(command) +
                         " are not JSON text of at most " + std::to_string(cap) + " characters");
}

// Counts the values in the text and compares the counts with the command's limits; a count equal
// to its limit passes.
std::expected<void, std::string> check_argument_values(const config::PermissionTables& tables,
                                                       std::string_view command,
                                                       std::string_view text) {
  const auto limits = config::page_call_limits(tables, command);
  const auto counts = json::count_json_values(text);
  const std::string name(command);
  if (!counts) return std::unexpected("the arguments of " + name + " are not JSON");
  if (counts->values > limits.values) {
    return std::unexpected("the arguments of " + name + " hold more than " +
                           std::to_string(limits.values) + " values");
  }
  if (counts->allocating > limits.allocating) {
    return std::unexpected("the arguments of " + name + " hold more than " +
                           std::to_string(limits.allocating) + " texts, keys, objects and arrays");
  }
  return {};
}

CallsInFlight::CallsInFlight() : windows_(std::make_shared<Windows>()) {}

std::expected<CallsInFlight::Share, std::string> CallsInFlight::admit(std::string_view window_label,
                                                                      std::string_view command,
                                                                      std::size_t units) {
  // Held from the checks to the counting, so that two calls cannot both take the last free place.
  std::lock_guard lock(windows_->mutex);
  auto found = windows_->usage.find(window_label);
  if (found == windows_->usage.end())
    found = windows_->usage.emplace(std::string(window_label), Usage{}).first;
  auto& usage = found->second;
  const std::string window = "the window \"" + std::string(window_label) + "\"";
  if (usage.calls >= config::page_calls_in_flight_cap) {
    return std::unexpected(window + " already has " +
                           std::to_string(config::page_calls_in_flight_cap) +
                           " calls waiting for an answer; " + std::string(command) +
                           " can be called again once they are answered");
  }
  // Subtracting from the cap avoids the overflow that adding units could cause. The difference
  // never wraps, because admitted units never exceed the cap: with a cap of 100 and 70 held, 30
  // more fit and 31 do not.
  if (units > config::page_arguments_in_flight_cap - usage.units) {
    return std::unexpected("the arguments of " + std::string(command) +
                           " do not fit beside those of the calls " + window +
                           " has waiting for an answer; it can be called again once they are "
                           "answered");
  }
  ++usage.calls;
  usage.units += units;
  // An entry of the map stays where it is: no label's entry is ever erased.
  return Share(&usage, [windows = windows_, units](void* share) {
    std::lock_guard given_back(windows->mutex);
    auto& held = *static_cast<Usage*>(share);
    --held.calls;
    held.units -= units;
  });
}

}  // namespace pelmoranth::shell
