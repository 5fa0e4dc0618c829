// Writes ZIP archives with every header field under the test's control, to make both the exact
// layout the package rules demand and each way of breaking it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/packages/png_writer.hpp"

namespace pelmoranth::test_support::packages {

struct ZipEntrySpec {
  std::string name;
  Bytes data;  // uncompressed
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint16_t version_needed = 20;
  std::uint16_t version_made_by = (3 << 8) | 20;  // Unix
  std::uint32_t external_attributes = 0100644u << 16;
  std::string extra;
  std::string comment;
  std::optional<std::uint32_t> declared_size;  // stated uncompressed size, when it must lie
  std::optional<std::uint32_t> crc;            // stated CRC-32, when it must lie
  std::uint16_t disk_start = 0;
  std::uint32_t central_signature = 0x02014b50;
};

struct ZipSpec {
  std::vector<ZipEntrySpec> entries;
  std::string archive_comment;
  Bytes prefix;    // bytes before the first local header (offsets are written as if absent)
  Bytes trailing;  // bytes after the end record
  std::optional<std::uint16_t> disk_entries;   // end record: entries on this disk
  std::optional<std::uint16_t> total_entries;  // end record: entries in total
  std::uint16_t disk_number = 0;
};

// A deflated entry of a regular file made on Unix: what every valid package holds.
[[nodiscard]] ZipEntrySpec zip_entry(std::string name, Bytes data);
[[nodiscard]] Bytes write_zip(const ZipSpec& spec);
// Raw deflate (no zlib header), as ZIP stores it.
[[nodiscard]] Bytes deflate_raw(const Bytes& data);

}  // namespace pelmoranth::test_support::packages
