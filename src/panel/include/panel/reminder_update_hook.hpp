// ReminderUpdateHook: how the update controller learns that a reminder is on screen, so that an
// update installation or restart waits until it has closed. The start-up wiring implements it over
// the update controller, which knows nothing of the panel; the reminder panel controller calls it,
// never while holding its own mutex. Neither operation fails or blocks from the caller's view.
#pragma once

#include "records/uuid.hpp"

namespace pelmoranth::panel {

class ReminderUpdateHook {
 public:
  virtual ~ReminderUpdateHook() = default;

  // The reminder `id` is being presented; replaces any reminder remembered before.
  virtual void note_reminder_started(const records::Uuid& id) = 0;
  // The reminder `id` ended, failed or was replaced by a preview; deferred update work may start.
  virtual void handle_reminder_finished_for_update(const records::Uuid& id) = 0;
};

}  // namespace pelmoranth::panel
