// Writes the seed corpus of the fuzzers: valid packages of both frame sizes, and small PNG and JPEG
// images of every layout the decoders turn or convert.
#include <filesystem>
#include <iostream>

#include "support/packages/jpeg_writer.hpp"
#include "support/packages/package_builder.hpp"
#include "support/packages/png_writer.hpp"

// Takes exactly one argument, the corpus folder; otherwise it prints the usage and returns 2
// before touching the disk.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelmoranth_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // Missing parents are created and an existing folder is accepted, so the seeds can be written
  // again to the same place; a failure throws and ends the program.
  std::filesystem::create_directories(folder);
  using pelmoranth::test_support::packages::make_package;
  using pelmoranth::test_support::packages::write_file;
  write_file(folder / "package-64.zip", make_package(64).build());
  write_file(folder / "package-64-other.zip", make_package(64, "other", 9).build());
  // Small archives of the exact layout keep the ZIP reader's runs fast.
  pelmoranth::test_support::packages::ZipSpec layout;
  for (const auto* name : {"manifest.json", "manifest.sig", "character.png", "animations/walk.png",
                           "animations/idle.png", "animations/squat.png"}) {
    // Each entry holds its own name as its content, so manifest.json carries 13 bytes of plain
    // text: the names and their order matter here, not valid JSON or images.
    layout.entries.push_back(pelmoranth::test_support::packages::zip_entry(
        name, pelmoranth::test_support::packages::to_bytes(name)));
  }
  write_file(folder / "layout.zip", pelmoranth::test_support::packages::write_zip(layout));
  using pelmoranth::test_support::packages::JpegColour;
  using pelmoranth::test_support::packages::PngColour;
  using pelmoranth::test_support::packages::write_jpeg;
  using pelmoranth::test_support::packages::write_png;
  write_file(
      folder / "palette.png",
      write_png(
          {.width = 16, .height = 8, .colour = PngColour::Palette, .transparency_chunk = true}));
  // At 16 bits a grey sample takes two bytes, so a row of 8 pixels holds 16 bytes of samples.
  write_file(folder / "grey16.png",
             write_png({.width = 8, .height = 8, .colour = PngColour::Grey, .bit_depth = 16}));
  write_file(folder / "texts.png",
             write_png({.width = 8, .height = 8, .text_chunks = 2, .text_bytes = 64}));
  // Unequal sides make the turn show: under EXIF orientation 6 the stored 24 by 16 pixels stand
  // upright as 16 by 24.
  write_file(folder / "turned.jpg", write_jpeg({.width = 24, .height = 16, .orientation = 6}));
  write_file(folder / "progressive.jpg",
             write_jpeg({.width = 24, .height = 16, .progressive = true, .repeated_scans = 2}));
  write_file(folder / "cmyk.jpg",
             write_jpeg({.width = 16, .height = 16, .colour = JpegColour::Ycck}));
  return 0;
}
