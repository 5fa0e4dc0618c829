/*
 * Writes ZIP archives byte by byte so that tests can set header fields to values that disagree
 * with the content. write_zip puts out a local header and data for each entry, then the central
 * directory, then the end record. The first pass remembers offsets, packed data and checksums by
 * entry index, and the directory pass reads them back, so both must walk the entries in the same
 * order.
 */
#include "support/packages/zip_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace pelmoranth::test_support::packages {
namespace {

// ZIP integers are little-endian: 0x1234 is written as 34 12. Bits above the low 16 are dropped,
// so longer lengths wrap.
void put_u16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

void put_text(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

Bytes deflate_raw(const Bytes& data) {
  z_stream stream{};
  // Negative window bits make zlib leave out its own header and checksum, since ZIP entries hold
  // bare deflate data.
  if (deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // With deflateBound's capacity a single Z_FINISH call can complete the stream, so any result
  // other than Z_STREAM_END is an error.
  Bytes out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

ZipEntrySpec zip_entry(std::string name, Bytes data) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}

Bytes write_zip(const ZipSpec& spec) {
  Bytes out = spec.prefix;
  // Offsets are counted from the end of the prefix: with a 10-byte prefix the first entry sits at
  // byte 10 of the output but is recorded at 0.
  const std::size_t base = spec.prefix.size();
  std::vector<std::uint32_t> offsets;
  std::vector<Bytes> packed;
  std::vector<std::uint32_t> crcs;
  for (const auto& entry : spec.entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size() - base));
    // Only method 8 compresses. Any other number is written to the headers as given while the data
    // is stored unchanged.
    packed.push_back(entry.method == 8 ? deflate_raw(entry.data) : entry.data);
    // The checksum is taken over the uncompressed data unless the test supplies its own.
    crcs.push_back(entry.crc.value_or(
        static_cast<std::uint32_t>(crc32_z(0, entry.data.data(), entry.data.size()))));
    // Overrides just the uncompressed size; the packed size in the headers remains the real one,
    // so the next entry can still be located.
    const auto size = entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size()));
    put_u32(out, 0x04034b50);
    put_u16(out, entry.version_needed);
    put_u16(out, entry.flags);
    put_u16(out, entry.method);
    put_u32(out, 0);  // time and date
    put_u32(out, crcs.back());
    put_u32(out, static_cast<std::uint32_t>(packed.back().size()));
    put_u32(out, size);
    put_u16(out, static_cast<std::uint32_t>(entry.name.size()));
    put_u16(out, static_cast<std::uint32_t>(entry.extra.size()));
    put_text(out, entry.name);
    put_text(out, entry.extra);
    out.insert(out.end(), packed.back().begin(), packed.back().end());
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size() - base);
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    const auto& entry = spec.entries[i];
    put_u32(out, entry.central_signature);
    put_u16(out, entry.version_made_by);
    put_u16(out, entry.version_needed);
    put_u16(out, entry.flags);
    put_u16(out, entry.method);
    put_u32(out, 0);
    put_u32(out, crcs[i]);
    put_u32(out, static_cast<std::uint32_t>(packed[i].size()));
    // Repeats the local header's choice, so a declared size appears in both places.
    put_u32(out, entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size())));
    put_u16(out, static_cast<std::uint32_t>(entry.name.size()));
    put_u16(out, static_cast<std::uint32_t>(entry.extra.size()));
    put_u16(out, static_cast<std::uint32_t>(entry.comment.size()));
    put_u16(out, entry.disk_start);
    put_u16(out, 0);  // internal attributes
    put_u32(out, entry.external_attributes);
    put_u32(out, offsets[i]);
    put_text(out, entry.name);
    put_text(out, entry.extra);
    put_text(out, entry.comment);
  }
  // Measured before the end record is added, so it covers the directory headers alone.
  const auto directory_size = static_cast<std::uint32_t>(out.size() - base - directory_offset);
  const auto count = static_cast<std::uint16_t>(spec.entries.size());
  put_u32(out, 0x06054b50);
  put_u16(out, spec.disk_number);
  put_u16(out, 0);
  // The two entry counts can be overridden separately; neither changes how many entries were
  // written.
  put_u16(out, spec.disk_entries.value_or(count));
  put_u16(out, spec.total_entries.value_or(count));
  put_u32(out, directory_size);
  put_u32(out, directory_offset);
  put_u16(out, static_cast<std::uint32_t>(spec.archive_comment.size()));
  put_text(out, spec.archive_comment);
  // These bytes follow the archive comment and are not counted in its length.
  out.insert(out.end(), spec.trailing.begin(), spec.trailing.end());
  return out;
}

}  // namespace pelmoranth::test_support::packages
