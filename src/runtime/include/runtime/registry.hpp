// The managed-state registry: the program's long-lived services, registered once each by type at
// start-up and looked up by type by commands and handlers. The first registration of a type wins.
// Its own plain mutex is held only for a lookup or an insertion, never while a service runs.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace pelmoranth::runtime {

class ServiceRegistry {
 public:
  // Returns false (and keeps the earlier one) when a service of this type is already registered.
  template <typename T>
  bool manage(std::shared_ptr<T> service) {
    std::lock_guard lock(mutex_);
    return services_
        .try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(service)))
        .second;
  }

  template <typename T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    const auto found = services_.find(std::type_index(typeid(T)));
    return found == services_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

  // `what` names the service in the error: "scheduler service" gives "scheduler service is not
  // managed".
  template <typename T>
  std::expected<std::shared_ptr<T>, std::string> get(std::string_view what) const {
    if (auto service = find<T>()) {
      return service;
    }
    return std::unexpected(std::string(what) + " is not managed");
  }

  // Drops every service. No service holds the registry, so the services go with it anyway; tests
  // clear it to show that a service reaches what it was built with, never the registry.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(services_);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

}  // namespace pelmoranth::runtime
