// The strict layout check and the ZIP reader on any bytes: no crash, no read outside the buffer,
// no allocation beyond an entry's cap.
#include <cstddef>
#include <cstdint>
#include <span>

#include "character/library/package.hpp"
#include "package_checks.hpp"

using namespace pelmoranth::character::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)check_archive_structure(bytes);
  auto archive = ZipArchive::open(bytes);
  if (!archive) return 0;
  (void)check_archive_entries(*archive);
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const auto& entry = archive->entry(i);
    (void)enclosed_name(entry.name);
    (void)unix_mode(entry);
    (void)archive->open_entry(i);
    (void)archive->read_entry(i, 65536);
    (void)read_archive_entry(*archive, entry.name, manifest_size_cap);
  }
  return 0;
}
