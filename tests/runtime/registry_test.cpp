/*
 * Checks that the registry keeps one service for each type: lookups before registration give a
 * null pointer from find and an error built from the caller's label from get, and a second
 * registration is refused, leaving the first in place.
 */
#include "runtime/registry.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::runtime {
namespace {

struct Scheduler {
  int id;
};

TEST(ServiceRegistry, FirstRegistrationWinsAndMissingServicesAreNamedInTheError) {
  ServiceRegistry registry;
  EXPECT_EQ(registry.find<Scheduler>(), nullptr);
  const auto missing = registry.get<Scheduler>("scheduler service");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "scheduler service is not managed");

  EXPECT_TRUE(registry.manage(std::make_shared<Scheduler>(Scheduler{1})));
  EXPECT_FALSE(registry.manage(std::make_shared<Scheduler>(Scheduler{2})));
  ASSERT_TRUE(registry.get<Scheduler>("scheduler service").has_value());
  EXPECT_EQ(registry.find<Scheduler>()->id, 1);
}

}  // namespace
}  // namespace pelmoranth::runtime
