// Test helpers for the characters folder: a temporary directory removed at the end of the test,
// and the mutation hook that fails, or ends the process at, the Nth change to the folder.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

#include "character/library/folder.hpp"

namespace pelmoranth::test_support::packages {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Counts every change to the folder; fails the change numbered fail_at (from 1) with EIO, or
// ends the process with _exit(0) just before the change numbered crash_at, as a power cut would.
class CountingHook : public character::library::MutationHook {
 public:
  std::error_code before(character::library::Mutation mutation) override;
  int calls = 0;
  std::vector<character::library::Mutation> seen;  // every change asked for, in order
  int fail_at = 0;
  int fail_count = 1;  // how many changes fail from fail_at on
  int crash_at = 0;
};

}  // namespace pelmoranth::test_support::packages
