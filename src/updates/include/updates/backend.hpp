// The ports between the update controller and the rest of the program:
// UpdateBackend (ask the update facility for a newer release, announce one to
// the main window, restart), UpdateHandle (one release a check found: describe
// it, install it), each with one real implementation (facility.hpp), and
// UpdateWarnings (what went wrong while nobody was waiting for an answer), which
// the start-up wiring implements. Each has its fake in tests/support/updates.
// Failures cross these ports as complete sentences that the controller passes
// on unchanged. Implementations take no lock of the controller and never call
// it.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace pelmoranth::updates {

// What the dashboard is told of a release. `date` is already in its display
// form (release_date_text in release.hpp).
struct UpdateInfo {
  std::string version;
  std::optional<std::string> body;
  std::optional<std::string> date;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

class UpdateHandle {
 public:
  virtual ~UpdateHandle() = default;

  // A fresh copy; never fails or waits (the controller calls it under its state
  // lock).
  [[nodiscard]] virtual UpdateInfo read_update_info() const = 0;
  // Downloads, verifies and installs this release. The caller keeps the handle
  // alive meanwhile.
  [[nodiscard]] virtual runtime::Task<std::expected<void, std::string>> begin_update_install()
      const = 0;
};

// A check's answer: the newer release, or none when the feed offers nothing
// newer.
using UpdateCheckResult = std::expected<std::shared_ptr<const UpdateHandle>, std::string>;

class UpdateBackend {
 public:
  virtual ~UpdateBackend() = default;

  // A null handle means no newer release.
  [[nodiscard]] virtual runtime::Task<UpdateCheckResult> begin_update_check() = 0;
  // "update-available" to the window "main"; the shell's sentence when it
  // cannot be sent.
  [[nodiscard]] virtual std::expected<void, std::string> emit_update_available(
      const UpdateInfo& info) = 0;
  // Asks the shell to end the event loop and start the installed program again;
  // returns at once. Called under the controller's state lock, so it must not
  // wait for anything.
  virtual void restart_application() = 0;
};

class UpdateWarnings {
 public:
  virtual ~UpdateWarnings() = default;

  // Shows the text to the user as an application warning. Never fails from the
  // caller's view; called outside every lock of the controller.
  virtual void report_update_warning(const std::string& text) = 0;
};

}  // namespace pelmoranth::updates
