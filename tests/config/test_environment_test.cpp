// The environment reader of test builds: unset and empty variables, a named file read whole, and a
// file that cannot be read reported rather than taken as empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/test_environment.hpp"

namespace pelmoranth::config {
namespace {

using namespace std::string_literals;

// The tests all change this one variable of the process, so they cannot run side by side within
// it.
constexpr const char* variable = "PELMORANTH_TEST_ENVIRONMENT_PROBE";

class TestEnvironmentTest : public ::testing::Test {
 protected:
  // The environment outlives a test, and this runs after a failed assertion too, so no value
  // reaches the next test.
  void TearDown() override { unsetenv(variable); }

  // The path is the same on each call, so a new text replaces the earlier one. The unnamed stream
  // is closed at the end of its statement, which puts the bytes in the file before the path is
  // returned.
  static std::filesystem::path scratch_file(std::string_view text) {
    auto path = std::filesystem::path(::testing::TempDir()) / "test-environment-probe.pem";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(TestEnvironmentTest, UnsetAndEmptyVariablesGiveNothing) {
  unsetenv(variable);
  EXPECT_EQ(test_environment_text(variable), std::nullopt);
  // An unset variable is a success without a text, not an error.
  EXPECT_EQ(test_environment_file(variable).value(), std::nullopt);
  setenv(variable, "", 1);
  EXPECT_EQ(test_environment_text(variable), std::nullopt);
  EXPECT_EQ(test_environment_file(variable).value(), std::nullopt);
  setenv(variable, "https://127.0.0.1:4443/", 1);
  EXPECT_EQ(test_environment_text(variable), "https://127.0.0.1:4443/");
}

TEST_F(TestEnvironmentTest, ANamedFileIsReadWholeWithItsBytes) {
  // The s suffix keeps the NUL and what follows it; a plain literal would end there. The CR LF
  // pairs show that line ends are left alone.
  const std::string text =
      "-----BEGIN PUBLIC KEY-----\r\nAAAA\0BB\r\n-----END PUBLIC KEY-----\r\n"s;
  setenv(variable, scratch_file(text).c_str(), 1);
  const auto read = test_environment_file(variable);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, text);
  setenv(variable, scratch_file("").c_str(), 1);
  // An empty file gives an empty text, which differs from the nothing of an unset variable.
  EXPECT_EQ(test_environment_file(variable).value(), "");
}

TEST_F(TestEnvironmentTest, AMissingOrUnreadableFileIsASentenceNamingIt) {
  const auto missing = std::filesystem::path(::testing::TempDir()) / "no-such-test-environment.pem";
  setenv(variable, missing.c_str(), 1);
  const auto read = test_environment_file(variable);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            "the file " + missing.string() + " named by " + variable + " does not exist");
  // A folder exists but cannot be read as a file, so it has to be refused by more than a test for
  // existence.
  setenv(variable, ::testing::TempDir().c_str(), 1);
  EXPECT_FALSE(test_environment_file(variable)) << "a folder is not a file";
}

}  // namespace
}  // namespace pelmoranth::config
