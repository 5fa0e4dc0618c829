/*
 * Parses a ZIP archive from its end: the end record gives the place of the central directory,
 * whose headers become the entry list. Offsets in the archive count from its own start, which may
 * lie after prepended data, so opening works out that start and adds it to each local header
 * offset. Reading an entry goes back to its local header to find the data, then copies or inflates
 * it up to the caller's limit. The entry list and positions are filled once by open, and the const
 * methods only read them.
 */
#include "zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace pelmoranth::character::library {
namespace {

constexpr std::size_t longest_comment = 0xFFFF;

// Searches backwards, because the end record may be followed by a comment of up to 65535 bytes. In
// a buffer of 100000 bytes the search runs from offset 99978 down to 34443; a buffer shorter than
// 22 bytes has no record.
std::optional<std::size_t> find_end_record(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < zip_end_record_size) return std::nullopt;
  const std::size_t last = bytes.size() - zip_end_record_size;
  const std::size_t first = last > longest_comment ? last - longest_comment : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (read_u32(bytes, at) == zip_end_record_signature) return at;
  }
  return std::nullopt;
}

}  // namespace

// Little-endian: the bytes 34 12 (hex) give 0x1234. The index is not checked, so the caller must
// make sure that at + 1 lies inside the span.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Each byte is widened to 32 unsigned bits before its shift, since a byte promoted to int could
// overflow when shifted by 24. The caller guarantees four readable bytes.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::expected<ZipArchive, ZipError> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  const auto end_at = find_end_record(bytes);
  if (!end_at) return std::unexpected(ZipError{"no end of central directory record"});
  const std::uint16_t disk = read_u16(bytes, *end_at + 4);
  const std::uint16_t directory_disk = read_u16(bytes, *end_at + 6);
  const std::uint16_t count = read_u16(bytes, *end_at + 10);
  const std::uint32_t directory_size = read_u32(bytes, *end_at + 12);
  const std::uint32_t directory_offset = read_u32(bytes, *end_at + 16);
  if (disk != 0 || directory_disk != 0)
    return std::unexpected(ZipError{"multi-disk archives are not supported"});
  // These all-ones values mean that the real number stands in a ZIP64 record, so they must not be
  // used as sizes or offsets.
  if (directory_offset == zip64_marker || directory_size == zip64_marker || count == 0xFFFF) {
    return std::unexpected(ZipError{"ZIP64 archives are not supported"});
  }
  // The sum is taken in 64 bits, as two 32-bit values could wrap. Passing this check also keeps
  // the subtraction for the archive start from going below zero.
  if (static_cast<std::uint64_t>(directory_size) + directory_offset > *end_at) {
    return std::unexpected(ZipError{"central directory lies outside the archive"});
  }
  ZipArchive archive;
  archive.bytes_ = bytes;
  // The directory is taken to end right where the end record begins. With the record at 1000, a
  // directory size of 200 and an offset of 700, the archive starts at 100 and its directory at
  // 800.
  archive.archive_start_ = *end_at - directory_size - directory_offset;
  archive.central_directory_start_ = archive.archive_start_ + directory_offset;
  const std::size_t directory_end = *end_at;
  std::size_t at = static_cast<std::size_t>(archive.central_directory_start_);
  archive.entries_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    // The position never passes directory_end, so the subtraction cannot wrap; the size test has
    // to come before the signature is read.
    if (directory_end - at < zip_central_header_size ||
        read_u32(bytes, at) != zip_central_header_signature) {
      return std::unexpected(ZipError{"invalid central directory header"});
    }
    ZipEntry entry;
    entry.version_made_by = read_u16(bytes, at + 4);
    entry.flags = read_u16(bytes, at + 8);
    entry.method = read_u16(bytes, at + 10);
    entry.crc32 = read_u32(bytes, at + 16);
    const std::uint32_t compressed = read_u32(bytes, at + 20);
    const std::uint32_t uncompressed = read_u32(bytes, at + 24);
    const std::size_t name_length = read_u16(bytes, at + 28);
    const std::size_t extra_length = read_u16(bytes, at + 30);
    const std::size_t comment_length = read_u16(bytes, at + 32);
    entry.external_attributes = read_u32(bytes, at + 38);
    const std::uint32_t local_offset = read_u32(bytes, at + 42);
    if (compressed == zip64_marker || uncompressed == zip64_marker ||
        local_offset == zip64_marker) {
      return std::unexpected(ZipError{"ZIP64 archives are not supported"});
    }
    entry.compressed_size = compressed;
    entry.uncompressed_size = uncompressed;
    entry.local_header_offset = archive.archive_start_ + local_offset;
    const std::size_t variable = name_length + extra_length + comment_length;
    // Name, extra field and comment must fit in what remains after the fixed header. This keeps
    // the name copy inside the directory and the next position at or before its end.
    if (directory_end - at - zip_central_header_size < variable) {
      return std::unexpected(ZipError{"invalid central directory header"});
    }
    const auto* name = reinterpret_cast<const char*>(bytes.data() + at + zip_central_header_size);
    entry.name.assign(name, name_length);
    archive.entries_.push_back(std::move(entry));
    at += zip_central_header_size + variable;
  }
  return archive;
}

// Compares the stored bytes exactly and returns the first match, so of several entries with one
// name only the earliest is found.
std::optional<std::size_t> ZipArchive::index_of(std::string_view name) const {
  const auto found = std::ranges::find(entries_, name, &ZipEntry::name);
  if (found == entries_.end()) return std::nullopt;
  return static_cast<std::size_t>(found - entries_.begin());
}

// Returns a view of the still compressed data, which stays valid only as long as the archive's
// buffer. An index out of range throws from at().
std::expected<std::span<const std::uint8_t>, ZipError> ZipArchive::entry_data(
    std::size_t index) const {
  const ZipEntry& entry = entries_.at(index);
  const std::uint64_t at = entry.local_header_offset;
  if (at > bytes_.size() || bytes_.size() - at < zip_local_header_size) {
    return std::unexpected(ZipError{"local header lies outside the archive"});
  }
  const auto header = static_cast<std::size_t>(at);
  if (read_u32(bytes_, header) != zip_local_header_signature)
    return std::unexpected(ZipError{"invalid local header"});
  // The lengths of name and extra field are read from the local header, because its extra field
  // may differ in length from the one in the central directory.
  const std::uint64_t data_start =
      at + zip_local_header_size + read_u16(bytes_, header + 26) + read_u16(bytes_, header + 28);
  // Data has to end before the central directory. Comparing the start first keeps the subtraction
  // from wrapping.
  if (data_start > central_directory_start_ ||
      central_directory_start_ - data_start < entry.compressed_size) {
    return std::unexpected(ZipError{"entry data lies outside the archive"});
  }
  if (entry.method != 0 && entry.method != Z_DEFLATED) {
    return std::unexpected(ZipError{"unsupported compression method"});
  }
  if ((entry.flags & 0x0001) != 0)
    return std::unexpected(ZipError{"encrypted entries are not supported"});
  return bytes_.subspan(static_cast<std::size_t>(data_start),
                        static_cast<std::size_t>(entry.compressed_size));
}

std::expected<void, ZipError> ZipArchive::open_entry(std::size_t index) const {
  auto data = entry_data(index);
  if (!data) return std::unexpected(data.error());
  return {};
}

namespace {

// Inflates into a buffer of exactly limit bytes, so the output cannot grow beyond it however far
// the data would expand. Reaching the limit is not an error: the bytes so far are returned with
// complete left false.
std::expected<ZipEntryData, ZipError> inflate_raw(std::span<const std::uint8_t> input,
                                                  std::size_t limit) {
  z_stream stream{};
  // Negative window bits select raw deflate, as ZIP entries carry no zlib header or trailer.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return std::unexpected(ZipError{"inflate could not start"});
  ZipEntryData out;
  out.bytes.resize(limit);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.bytes.data();
  stream.avail_out = static_cast<uInt>(limit);
  int status = Z_OK;
  while (status == Z_OK && stream.avail_out > 0) {
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // compressed data ran out
  }
  const std::size_t produced = limit - stream.avail_out;
  // The stream is released before the status is judged, so the error returns below do not leak it.
  inflateEnd(&stream);
  if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR ||
      status == Z_STREAM_ERROR) {
    return std::unexpected(ZipError{"invalid deflate data"});
  }
  out.bytes.resize(produced);
  if (status == Z_STREAM_END) {
    out.complete = true;
  } else if (stream.avail_out > 0) {
    // Room was left in the output but the end of the stream was not seen, so the input stopped too
    // early.
    return std::unexpected(ZipError{"truncated deflate data"});
  }
  return out;
}

}  // namespace

std::expected<ZipEntryData, ZipError> ZipArchive::read_entry(std::size_t index,
                                                             std::size_t limit) const {
  auto data = entry_data(index);
  if (!data) return std::unexpected(data.error());
  const ZipEntry& entry = entries_.at(index);
  ZipEntryData out;
  if (entry.method == 0) {
    const std::size_t take = std::min(limit, data->size());
    out.bytes.assign(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(take));
    out.complete = take == data->size();
  } else {
    // Only deflate can arrive here, since entry_data refuses methods other than stored and
    // deflate.
    auto inflated = inflate_raw(*data, limit);
    if (!inflated) return std::unexpected(inflated.error());
    out = std::move(*inflated);
  }
  // The stored checksum covers the whole uncompressed entry, so a read cut short by the limit
  // could not match it.
  if (out.complete && out.bytes.size() == entry.uncompressed_size) {
    const auto crc = crc32_z(0L, out.bytes.data(), out.bytes.size());
    if (crc != entry.crc32) return std::unexpected(ZipError{"invalid checksum"});
  }
  return out;
}

// Counts the depth part by part: "a/../b" goes 1, 0, 1 and is accepted, while "a/../../b" reaches
// -1 and is refused. Empty parts and "." do not count. The name is returned unchanged, with its
// ".." parts still in it.
std::optional<std::string> enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const auto part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return std::string(name);
}

std::optional<std::uint32_t> unix_mode(const ZipEntry& entry) {
  if (entry.external_attributes == 0) return std::nullopt;
  constexpr unsigned dos_host = 0;
  constexpr unsigned unix_host = 3;
  // The high byte names the creating system: 0x0314 gives 3, Unix, whose mode is in the upper 16
  // bits of the attributes, so 0x81A40000 yields 0100644.
  switch (entry.version_made_by >> 8) {
    case unix_host:
      return entry.external_attributes >> 16;
    case dos_host:
      // Bit 0x10 is the DOS directory attribute; the constants include the Unix file type bits, so
      // callers can test both systems' results alike.
      return (entry.external_attributes & 0x10) != 0 ? 0040775u : 0100664u;
    default:
      return std::nullopt;
  }
}

}  // namespace pelmoranth::character::library
