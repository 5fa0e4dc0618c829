// A small ZIP reader over a byte buffer held in memory: the central directory, the fields the
// package rules look at, and raw-deflate decompression with its CRC-32 check (zlib).
// Holds no lock and no file; every offset is bounds-checked against the buffer it was given,
// which must outlive the archive. It never allocates more than the caller's limit for an entry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmoranth::character::library {

// Record signatures and fixed sizes of the ZIP format (PKWARE APPNOTE).
inline constexpr std::uint32_t zip_end_record_signature = 0x06054b50;
inline constexpr std::uint32_t zip_central_header_signature = 0x02014b50;
inline constexpr std::uint32_t zip_local_header_signature = 0x04034b50;
inline constexpr std::size_t zip_end_record_size = 22;
inline constexpr std::size_t zip_central_header_size = 46;
inline constexpr std::size_t zip_local_header_size = 30;
inline constexpr std::uint32_t zip64_marker = 0xFFFFFFFF;

struct ZipError {
  std::string_view message;  // a fixed literal
};

struct ZipEntry {
  std::string name;  // the bytes as stored
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_header_offset = 0;
};

struct ZipEntryData {
  std::vector<std::uint8_t> bytes;
  bool complete = false;  // false: the limit was reached before the stream ended
};

class ZipArchive {
 public:
  [[nodiscard]] static std::expected<ZipArchive, ZipError> open(
      std::span<const std::uint8_t> bytes);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const ZipEntry& entry(std::size_t index) const { return entries_.at(index); }
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view name) const;
  // Where the archive begins in the buffer (non-zero when something was prepended) and where its
  // central directory begins.
  [[nodiscard]] std::uint64_t archive_start() const { return archive_start_; }
  [[nodiscard]] std::uint64_t central_directory_start() const { return central_directory_start_; }

  // Checks the entry's local header and that its data lies inside the archive.
  [[nodiscard]] std::expected<void, ZipError> open_entry(std::size_t index) const;
  // Decompresses at most `limit` bytes. A complete entry of its declared size is checked against
  // its CRC-32.
  [[nodiscard]] std::expected<ZipEntryData, ZipError> read_entry(std::size_t index,
                                                                 std::size_t limit) const;

 private:
  [[nodiscard]] std::expected<std::span<const std::uint8_t>, ZipError> entry_data(
      std::size_t index) const;

  std::span<const std::uint8_t> bytes_;
  std::vector<ZipEntry> entries_;
  std::uint64_t archive_start_ = 0;
  std::uint64_t central_directory_start_ = 0;
};

// The entry name when it stays inside the archive: no NUL, not absolute, no ".." above the top.
[[nodiscard]] std::optional<std::string> enclosed_name(std::string_view name);
// The Unix mode of an entry when the creating system tells one (Unix, or DOS attributes mapped to
// a file or a directory); nothing when the attributes are 0 or the system is another.
[[nodiscard]] std::optional<std::uint32_t> unix_mode(const ZipEntry& entry);

[[nodiscard]] std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at);
[[nodiscard]] std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at);

}  // namespace pelmoranth::character::library
