// What a service reaches through the application: the runtime its tasks run on and the page bridge
// (events out, page events in). The shell builds one at start-up; tests build one of fakes. It
// carries no registry, so a service that holds it cannot reach, or keep alive, the other services.
// A plain bundle of shared references: copying it is cheap, and it takes no lock of its own.
#pragma once

#include "runtime/events.hpp"
#include "runtime/runtime.hpp"

#include <memory>

namespace pelmoranth::runtime {

struct Services {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<EventEmitter> events;
  std::shared_ptr<PageEventSource> page_events;
};

}  // namespace pelmoranth::runtime
