/*
 * Finds the report path among the arguments and appends one line naming the watched objects that
 * are still alive.
 */
#include "support/gui/survivors.hpp"

#include <fstream>
#include <string_view>

namespace pelmoranth::test_support::gui {

constexpr std::string_view survivors_file_option = "--survivors-file=";

std::string survivors_file(int argc, char** argv) {
  for (const std::string_view argument : std::vector<std::string_view>(argv, argv + argc)) {
    // The first match wins: "--survivors-file=a.txt" gives "a.txt".
    if (argument.starts_with(survivors_file_option))
      return std::string(argument.substr(survivors_file_option.size()));
  }
  return {};
}

void report_survivors(const std::string& path, const Watched& watched) {
  std::string names;
  for (const auto& [name, object] : watched) {
    // Asking expired() takes no ownership, so the check cannot itself prolong a life.
    if (!object.expired()) names += (names.empty() ? "" : ", ") + name;
  }
  std::ofstream(path, std::ios::app)
      << "services alive after the event loop: " << (names.empty() ? "none" : names) << '\n';
}

}  // namespace pelmoranth::test_support::gui
