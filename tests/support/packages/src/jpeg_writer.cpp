/*
 * Turns a JpegSpec into JPEG bytes. compress() has libjpeg encode generated pixels into memory,
 * using layout_of() for the colour spaces, exif_block() for the orientation and
 * repeatable_script() for progressive scans. write_jpeg() then edits the finished bytes, repeating
 * the last scan and adding padding. Both edits rely on the file ending in the two-byte marker FF
 * D9.
 */
#include "support/packages/jpeg_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace pelmoranth::test_support::packages {
namespace {

struct ColourLayout {
  int components;
  J_COLOR_SPACE input;
  J_COLOR_SPACE stored;
};

// The input space is what the rows hold and the stored space what the file holds; libjpeg converts
// between them, so CMYK rows can be stored as YCCK.
ColourLayout layout_of(JpegColour colour) {
  switch (colour) {
    case JpegColour::Grey:
      return {1, JCS_GRAYSCALE, JCS_GRAYSCALE};
    case JpegColour::Rgb:
      return {3, JCS_RGB, JCS_YCbCr};
    case JpegColour::Cmyk:
      return {4, JCS_CMYK, JCS_CMYK};
    case JpegColour::Ycck:
      return {4, JCS_CMYK, JCS_YCCK};
  }
  throw std::invalid_argument("unknown JPEG colour");
}

// "Exif" and the TIFF header, then IFD0 with the single orientation entry.
Bytes exif_block(std::uint16_t orientation, bool little_endian) {
  Bytes block{'E', 'x', 'i', 'f', 0, 0};
  const auto put16 = [&](std::uint16_t value) {
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFF);
    block.insert(block.end(), little_endian ? std::initializer_list<std::uint8_t>{low, high}
                                            : std::initializer_list<std::uint8_t>{high, low});
  };
  const auto put32 = [&](std::uint32_t value) {
    const auto high = static_cast<std::uint16_t>(value >> 16);
    const auto low = static_cast<std::uint16_t>(value & 0xFFFF);
    put16(little_endian ? low : high);
    put16(little_endian ? high : low);
  };
  block.insert(block.end(), little_endian ? std::initializer_list<std::uint8_t>{'I', 'I'}
                                          : std::initializer_list<std::uint8_t>{'M', 'M'});
  put16(42);
  // Offsets count from the byte-order mark, not from "Exif": 2 + 2 + 4 bytes of header give 8.
  put32(8);       // IFD0 right after the header
  put16(1);       // one entry
  put16(0x0112);  // orientation
  put16(3);       // SHORT
  put32(1);
  // A two-byte value sits at the front of the four-byte field in either byte order, so a single
  // put32 would misplace it in big-endian files.
  put16(orientation);
  put16(0);  // the rest of the value field
  put32(0);  // no next IFD
  return block;
}

// One DC scan of every component, then one AC scan of all 63 coefficients per component: no scan
// refines another, so the last one can be repeated without breaking the progression.
std::vector<jpeg_scan_info> repeatable_script(int components) {
  std::vector<jpeg_scan_info> script;
  jpeg_scan_info dc{};
  dc.comps_in_scan = components;
  for (int c = 0; c < components; ++c) dc.component_index[c] = c;
  script.push_back(dc);
  for (int c = 0; c < components; ++c) {
    jpeg_scan_info ac{};
    ac.comps_in_scan = 1;
    ac.component_index[0] = c;
    ac.Ss = 1;
    ac.Se = 63;
    script.push_back(ac);
  }
  return script;
}

std::uint8_t sample_at(const JpegSpec& spec, std::uint32_t x, std::uint32_t y, std::size_t c) {
  if (spec.flat) return (*spec.flat)[c];
  // At x 8, y 2, c 1 this gives 16 + 6 + 10 / 7 = 23, with the division rounded down; larger sums
  // wrap at 256.
  return static_cast<std::uint8_t>((x * (c + 1) + std::size_t{y} * 3 + (x ^ y) / 7) & 0xFF);
}

Bytes compress(const JpegSpec& spec) {
  const ColourLayout layout = layout_of(spec.colour);
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  // The standard handler prints the message and exits the process, so a spec that libjpeg refuses
  // ends the test program instead of throwing.
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates the output with malloc; buffer and size are final only
  // after jpeg_finish_compress(), and freeing is left to this function.
  jpeg_mem_dest(&jpeg, &buffer, &size);
  jpeg.image_width = spec.width;
  jpeg.image_height = spec.height;
  jpeg.input_components = layout.components;
  jpeg.in_color_space = layout.input;
  // Needs the input colour space set and overwrites other settings, so the choices below must
  // follow it. jpeg_set_colorspace() also resets the sampling factors, so they are changed after
  // it.
  jpeg_set_defaults(&jpeg);
  jpeg_set_colorspace(&jpeg, layout.stored);
  jpeg_set_quality(&jpeg, spec.quality, TRUE);
  jpeg.arith_code = spec.arithmetic ? TRUE : FALSE;
  if (!spec.subsampled) {
    for (int c = 0; c < jpeg.num_components; ++c) {
      jpeg.comp_info[c].h_samp_factor = 1;
      jpeg.comp_info[c].v_samp_factor = 1;
    }
  }
  // Declared outside the branch because jpeg.scan_info only points to it and is used until
  // compression finishes.
  const std::vector<jpeg_scan_info> script = repeatable_script(layout.components);
  if (spec.progressive) {
    jpeg.scan_info = script.data();
    jpeg.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&jpeg, TRUE);
  // libjpeg accepts extra markers only between the start and the first row.
  if (spec.orientation != 0) {
    const Bytes exif = exif_block(spec.orientation, spec.exif_little_endian);
    jpeg_write_marker(&jpeg, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  const auto channels = static_cast<std::size_t>(layout.components);
  std::vector<unsigned char> row(spec.width * channels);
  while (jpeg.next_scanline < spec.height) {
    const std::uint32_t y = jpeg.next_scanline;
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      for (std::size_t c = 0; c < channels; ++c) row[x * channels + c] = sample_at(spec, x, y, c);
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&jpeg, &pointer, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// The last scan is everything from the last start-of-scan marker to the end marker: inside image
// data every 0xFF byte is followed by 0x00 or a restart marker, so the last FF DA is the scan's.
void repeat_last_scan(Bytes& bytes, std::uint32_t times) {
  // In a 100-byte file the end marker is at 98; with FF DA at 60, start stops at 61 and the copied
  // scan is bytes 60 to 97. Three repeats add 114 bytes, still before the end marker.
  const std::size_t end = bytes.size() - 2;
  std::size_t start = end;
  while (start > 0 && !(bytes[start - 1] == 0xFF && bytes[start] == 0xDA)) --start;
  if (start == 0) throw std::invalid_argument("the file has no scan to repeat");
  const Bytes scan(bytes.begin() + static_cast<std::ptrdiff_t>(start) - 1,
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
  Bytes repeats;
  repeats.reserve(scan.size() * times);
  for (std::uint32_t i = 0; i < times; ++i) repeats.insert(repeats.end(), scan.begin(), scan.end());
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end), repeats.begin(), repeats.end());
}

}  // namespace

Bytes write_jpeg(const JpegSpec& spec) {
  Bytes bytes = compress(spec);
  // Repeating comes before padding, or each copied scan would include the stray bytes.
  if (spec.repeated_scans > 0) repeat_last_scan(bytes, spec.repeated_scans);
  bytes.insert(bytes.end() - 2, spec.padding_before_end, std::uint8_t{0x55});
  return bytes;
}

Bytes write_jpeg(std::uint32_t width, std::uint32_t height, bool grey, int quality) {
  return write_jpeg({.width = width,
                     .height = height,
                     .colour = grey ? JpegColour::Grey : JpegColour::Rgb,
                     .quality = quality});
}

}  // namespace pelmoranth::test_support::packages
