/*
 * Gives a test its own directory for the lifetime of an object, plus whole-file read and write
 * helpers that throw on failure.
 */
#include "support/files/temporary_directory.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace pelmoranth::test_support::files {

TemporaryDirectory::TemporaryDirectory() {
  // Kept in a mutable string because mkdtemp overwrites the six X's with the name it chose.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "pelmoranth-storage-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The text is sized from the file up front, so a missing file throws here and a short read is
  // caught below.
  std::string text(std::filesystem::file_size(file), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return text;
}

void write_text(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace pelmoranth::test_support::files
