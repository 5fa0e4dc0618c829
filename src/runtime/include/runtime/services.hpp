// What the services reach through the application: the runtime their tasks run on, the registry of
// managed services and the page bridge (events out, page events in). The shell builds one at
// start-up and hands copies to the services; tests build one of fakes. A plain bundle of shared
// references: copying it is cheap, and it takes no lock of its own.
#pragma once

#include "runtime/events.hpp"
#include "runtime/registry.hpp"
#include "runtime/runtime.hpp"

#include <memory>

namespace pelmoranth::runtime {

struct Services {
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<ServiceRegistry> registry;
  std::shared_ptr<EventEmitter> events;
  std::shared_ptr<PageEventSource> page_events;
};

}  // namespace pelmoranth::runtime
