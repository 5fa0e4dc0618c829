// Writes the seed corpus of the package fuzzers: valid packages of both frame sizes.
#include <filesystem>
#include <iostream>

#include "support/packages/package_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelmoranth_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  using pelmoranth::test::packages::make_package;
  using pelmoranth::test::packages::write_file;
  write_file(folder / "package-64.zip", make_package(64).build());
  write_file(folder / "package-64-other.zip", make_package(64, "other", 9).build());
  // Small archives of the exact layout keep the ZIP reader's runs fast.
  pelmoranth::test::packages::ZipSpec layout;
  for (const auto* name : {"manifest.json", "manifest.sig", "character.png", "animations/walk.png",
                           "animations/idle.png", "animations/squat.png"}) {
    layout.entries.push_back(
        pelmoranth::test::packages::zip_entry(name, pelmoranth::test::packages::to_bytes(name)));
  }
  write_file(folder / "layout.zip", pelmoranth::test::packages::write_zip(layout));
  return 0;
}
