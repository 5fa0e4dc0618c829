// What the library tests share: a data directory in a temporary folder, opening the library in
// it, verified bundles made from fixture packages, and a look at the folder's entries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "character/library/library.hpp"
#include "support/packages/folder_faults.hpp"
#include "support/packages/package_builder.hpp"

namespace pelmoranth::test_support::character_library {

// Builds a package and passes it through the library's own verifier. The same arguments must give
// the same bundle; another seed gives another manifest and images under the same id. Throws on
// refusal, since ASSERT macros can't be used in a function that returns a value.
inline character::library::VerifiedBundle verified_bundle(std::uint32_t frame = 64,
                                                          std::string id = "custom-hero",
                                                          std::uint32_t seed = 1) {
  auto bundle = character::library::verify_character_package_bytes(
      test_support::packages::make_package(frame, std::move(id), seed).build(),
      test_support::packages::test_signing_keys());
  if (!bundle) throw std::logic_error("fixture package refused: " + bundle.error().debug());
  return std::move(*bundle);
}

class LibraryTest : public ::testing::Test {
 protected:
  test_support::packages::TempDir temp;
  std::filesystem::path data_dir = temp.path() / "data";
  std::filesystem::path characters = data_dir / "characters";

  // Returns null after recording a failure, so a test that goes on to use the library needs an
  // ASSERT. Tests that expect a refusal call open_character_library directly, because this would
  // fail them.
  std::shared_ptr<character::library::CharacterLibrary> open(
      std::shared_ptr<character::library::MutationHook> hook = {}) {
    auto library = character::library::open_character_library(data_dir, std::move(hook));
    if (!library) {
      ADD_FAILURE() << "open failed: " << library.error().debug();
      return nullptr;
    }
    return *library;
  }

  std::set<std::string> entries(const std::filesystem::path& dir) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.insert(entry.path().filename().string());
    return names;
  }

  // A file that can't be read gives an empty string, so it looks the same as an empty file.
  std::string read_text(const std::filesystem::path& path) const {
    return test_support::packages::read_text_file(path).value_or("");
  }
};

}  // namespace pelmoranth::test_support::character_library
