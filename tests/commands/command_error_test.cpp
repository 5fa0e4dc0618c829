/*
 * Checks how a command error becomes the JSON text a page receives, including the fallback when
 * the message cannot be written as JSON.
 */
#include "commands/command_service.hpp"

#include <gtest/gtest.h>

namespace pelmoranth::commands {
namespace {

TEST(CommandError, IsAnObjectWithCodeThenMessage) {
  const auto error =
      CommandError::with_context("storage", "failed to log squats", "failed to append squat log");
  EXPECT_EQ(serialize_command_error(error).value(),
            R"({"code":"storage","message":"failed to log squats: failed to append squat log"})");
  EXPECT_EQ(
      command_error_to_invoke_error(CommandError{"validation", "intervalMinutes must be 45 or 60"}),
      R"({"code":"validation","message":"intervalMinutes must be 45 or 60"})");
}

TEST(CommandError, MessageThatIsNotTextBecomesTheWritersErrorAsAString) {
  // The byte 0xff never occurs in valid UTF-8, so serialization fails, and the invoke error must
  // then be a quoted string instead of an object.
  const CommandError error{"window", std::string("bad \xff byte")};
  ASSERT_FALSE(serialize_command_error(error).has_value());
  const auto answer = command_error_to_invoke_error(error);
  EXPECT_TRUE(answer.starts_with("\"") && answer.ends_with("\"")) << answer;
}

}  // namespace
}  // namespace pelmoranth::commands
