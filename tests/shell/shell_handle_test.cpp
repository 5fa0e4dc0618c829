// What the shell's handles own. The shell owns the services, so what the services hold of it (their
// page bridge, a WeakShellHandle) must not keep it alive; once it has gone, they say so.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"

namespace pelmoranth::shell {
namespace {

constexpr std::string_view ended = "the program has ended";

TEST(ShellHandles, OnlyAShellHandleKeepsTheShellAlive) {
  runtime::Services services;
  std::optional<WeakShellHandle> weak;
  {
    const ShellHandle handle(std::make_shared<Application>(
        config::ApplicationContext{}, std::vector<std::string>{"pelmoranth"}, Handlers{}));
    services = handle.services();
    weak.emplace(handle);
    const auto locked = weak->lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(&locked->registry(), &handle.registry());
    EXPECT_TRUE(services.events->emit("dashboard-changed", "null", runtime::AllPages{}));
  }
  const auto locked = weak->lock();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), ended);
  const auto emitted = services.events->emit("dashboard-changed", "null", runtime::AllPages{});
  ASSERT_FALSE(emitted);
  EXPECT_EQ(emitted.error(), ended);
  const auto listened =
      services.page_events->listen("main", "application-warning", [](const std::string&) {});
  ASSERT_FALSE(listened);
  EXPECT_EQ(listened.error(), ended);
}

}  // namespace
}  // namespace pelmoranth::shell
