// What a page's call may cost the program before it runs: the size of its arguments for its
// command, checked before they are read into values, and the share of calls and argument text that
// one window's page may have waiting for an answer at once. No GLib object; callable from any
// thread. Must never let a call's arguments be parsed before they passed their command's limits,
// nor let one window hold more than its share.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/permissions.hpp"

namespace pelmoranth::shell {

// Whether arguments of `units` UTF-16 code units may be read for a call of `command`.
[[nodiscard]] std::expected<void, std::string> check_argument_length(
    const config::PermissionTables& tables, std::string_view command, std::size_t units);

// Whether the JSON text of a call's arguments stays within what `command` takes once parsed.
[[nodiscard]] std::expected<void, std::string> check_argument_values(
    const config::PermissionTables& tables, std::string_view command, std::string_view text);

class CallsInFlight {
 public:
  // A call's share of its window's budget, given back when the last copy is dropped.
  using Share = std::shared_ptr<void>;

  CallsInFlight();

  // Takes a share for a call of `command` whose arguments are `units` long, or says why the window
  // has no room for it.
  [[nodiscard]] std::expected<Share, std::string> admit(std::string_view window_label,
                                                        std::string_view command,
                                                        std::size_t units);

 private:
  struct Usage {
    std::size_t calls = 0;
    std::size_t units = 0;
  };
  struct Windows {
    std::mutex mutex;
    std::map<std::string, Usage, std::less<>> usage;
  };

  // Shared with the shares, which may outlive this object.
  std::shared_ptr<Windows> windows_;
};

}  // namespace pelmoranth::shell
