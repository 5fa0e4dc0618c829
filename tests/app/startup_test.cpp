/*
 * Checks that the application context is built on a thread with a large enough stack, and that a
 * builder that throws ends the process with one line and a fixed exit code.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "app/startup.hpp"
#include "support/gui/test_pages.hpp"

namespace pelmoranth::app {
namespace {

// Asks for the attributes of the running thread, so it must be called on the thread to be
// measured.
std::size_t current_stack_size() {
  pthread_attr_t attributes;
  pthread_getattr_np(pthread_self(), &attributes);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

TEST(ContextThread, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  const ContextBody body = [&](config::EmbeddedAssets assets) {
    stack = current_stack_size();
    return create_context_on_thread(assets);
  };
  const auto context = build_context_on_startup_thread(body, test_support::gui::test_page_assets());
  // At least, not exactly: the system may give a thread more stack than was asked for.
  EXPECT_GE(stack, context_thread_stack_bytes);
  EXPECT_EQ(context.assets.files.size(), 17U);
  EXPECT_EQ(context.windows.front().label, "main");
}

TEST(ContextThreadDeathTest, AThrowingBuilderEndsTheProcessWithOneLineAndCode101) {
  const ContextBody body = [](config::EmbeddedAssets) -> config::ApplicationContext {
    throw std::runtime_error("the version does not parse");
  };
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run.
  EXPECT_EXIT((void)build_context_on_startup_thread(body, test_support::gui::test_page_assets()),
              ::testing::ExitedWithCode(101),
              "^creating the generated application context failed: the version does not parse\n$");
}

}  // namespace
}  // namespace pelmoranth::app
