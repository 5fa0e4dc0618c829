// ReminderWindow: what the reminder panel controller needs of the "reminder" window: create it once
// (hidden), show it on top without taking the focus, hide it, and place it for a character size at
// the bottom-right of the primary monitor's work area. The shell implements it on GTK; tests use a
// fake. Callable from any thread: an implementation carries the work to the main thread and waits
// for it there, so it must never be called while holding a lock the main thread may need.
#pragma once

#include "records/settings.hpp"

#include <expected>
#include <string>

namespace pelmoranth::panel {

class ReminderWindow {
 public:
  virtual ~ReminderWindow() = default;

  // Creates the window when it does not exist yet, placed for the small size and hidden; does
  // nothing when it exists.
  virtual std::expected<void, std::string> ensure_reminder_window() = 0;
  // Fail with "reminder panel has not been created" when there is no window yet.
  virtual std::expected<void, std::string> show_reminder_window() = 0;
  virtual std::expected<void, std::string> hide_reminder_window() = 0;
  virtual std::expected<void, std::string> reposition_reminder_window(
      records::CharacterSize size) = 0;
};

}  // namespace pelmoranth::panel
