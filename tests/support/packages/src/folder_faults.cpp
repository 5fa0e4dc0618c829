/*
 * Creates and removes the temporary directory, and counts folder changes to pick those that fail
 * or end the process.
 */
#include "support/packages/folder_faults.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace pelmoranth::test_support::packages {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pelmoranth-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::error_code CountingHook::before(character::library::Mutation mutation) {
  ++calls;
  seen.push_back(mutation);
  if (crash_at != 0 && calls == crash_at) ::_exit(0);
  // With fail_at 3 and fail_count 2, changes 3 and 4 fail and 5 goes through.
  if (fail_at != 0 && calls >= fail_at && calls < fail_at + fail_count) {
    return std::make_error_code(std::errc::io_error);
  }
  return {};
}

}  // namespace pelmoranth::test_support::packages
