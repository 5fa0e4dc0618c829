/*
 * Writes PNG files from scratch so that tests control the header, the transparency and text chunks
 * and the pixels. write_png appends chunks to one buffer in file order, with put_chunk framing
 * each of them; the pixels come from a seeded generator, so the same spec gives the same
 * scanlines. Compressed text is produced piecewise, which lets a small file hold text that
 * inflates to a very large size.
 */
#include "support/packages/png_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace pelmoranth::test_support::packages {
namespace {

// PNG integers are big-endian: 0x01020304 is written as 01 02 03 04.
void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  // The length counts the data alone, whereas the CRC below covers the type and the data but not
  // the length; type_at marks where that range starts.
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32_z(0, out.data() + type_at, out.size() - type_at);
  put_u32(out, static_cast<std::uint32_t>(crc));
}

std::size_t channels(PngColour colour) {
  switch (colour) {
    case PngColour::Grey:
      return 1;
    case PngColour::Rgb:
      return 3;
    // A palette pixel is one index into PLTE, not three colour samples.
    case PngColour::Palette:
      return 1;
    case PngColour::GreyAlpha:
      return 2;
    case PngColour::Rgba:
      return 4;
  }
  return 4;
}

// Pixels with some structure and some noise, so deflate has real work to do.
Bytes scanlines(const PngSpec& spec) {
  // A 16-pixel row of 8-bit RGBA takes 16 * 4 * 8 / 8 = 64 bytes; the filter byte in front of it
  // makes 65.
  const std::size_t row_bytes = spec.width * channels(spec.colour) * spec.bit_depth / 8;
  Bytes raw;
  raw.reserve((row_bytes + 1) * spec.height);
  std::uint32_t state = spec.seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    raw.push_back(0);  // filter: none
    for (std::size_t x = 0; x < row_bytes; ++x) {
      state = state * 1664525u + 1013904223u;
      // The base value changes every 16 bytes and every 16 rows: at x = 32, y = 16 it is (2 + 1) *
      // 37 = 111. The cast wraps larger products to a byte.
      const auto base = static_cast<std::uint8_t>((x / 16 + y / 16) * 37);
      // Palette indexes stay within 0 to 3 because PLTE has four entries, so 111 becomes 3. For
      // other colours the generator alters only the two lowest bits.
      raw.push_back(spec.colour == PngColour::Palette
                        ? static_cast<std::uint8_t>(base % 4)
                        : static_cast<std::uint8_t>(base ^ ((state >> 28) & 0x3)));
    }
  }
  return raw;
}

// `count` copies of one byte, deflated in a stream so the inflated size never sits in memory.
Bytes deflate_repeated(std::uint8_t byte, std::size_t count) {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib init failed");
  std::array<std::uint8_t, 65536> input{};
  input.fill(byte);
  std::array<std::uint8_t, 65536> output{};
  Bytes packed;
  std::size_t left = count;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // A count of 150000 goes in as 65536, 65536 and 18928 bytes. The last piece carries Z_FINISH;
    // a count of zero finishes at once with an empty stream.
    const std::size_t piece = std::min(left, input.size());
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(piece);
    left -= piece;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean that more is pending, so deflate is called again until it
    // leaves room. Only then is the input used up and free to be refilled.
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      status = deflate(&stream, flush);
      packed.insert(packed.end(), output.data(), stream.next_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return packed;
}

// A text chunk's body: the keyword, its compression fields and the compressed text.
Bytes text_chunk_body(std::string_view type, const Bytes& compressed_text) {
  Bytes body{'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  if (type == "iTXt") {
    body.insert(body.end(), {1, 0, 0, 0});  // compressed, deflate, no language, no translation
  } else if (type == "zTXt") {
    body.push_back(0);  // deflate
  } else {
    throw std::invalid_argument("only zTXt and iTXt carry compressed text");
  }
  body.insert(body.end(), compressed_text.begin(), compressed_text.end());
  return body;
}

}  // namespace

// Chunk order matters here: IHDR comes first, PLTE before tRNS, both before IDAT, and IEND last.
Bytes write_png(const PngSpec& spec) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put_u32(header, spec.width);
  put_u32(header, spec.height);
  header.push_back(spec.bit_depth);
  header.push_back(static_cast<std::uint8_t>(spec.colour));
  header.insert(header.end(), {0, 0, 0});
  put_chunk(out, "IHDR", header);
  if (spec.colour == PngColour::Palette) {
    put_chunk(out, "PLTE", Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  }
  if (spec.transparency_chunk) {
    // The body depends on the colour type: one alpha byte for each of the four palette entries,
    // one 16-bit sample for grey, three for RGB.
    switch (spec.colour) {
      case PngColour::Palette:
        put_chunk(out, "tRNS", Bytes{0, 128, 255, 255});
        break;
      case PngColour::Grey:
        put_chunk(out, "tRNS", Bytes{0, 0});
        break;
      case PngColour::Rgb:
        put_chunk(out, "tRNS", Bytes{0, 0, 0, 0, 0, 0});
        break;
      default:
        throw std::invalid_argument("tRNS is not allowed with an alpha channel");
    }
  }
  if (spec.text_chunks > 0) {
    // The text is compressed once and the same body is repeated in each chunk.
    const Bytes body = text_chunk_body(spec.text_chunk, deflate_repeated('a', spec.text_bytes));
    for (std::uint32_t i = 0; i < spec.text_chunks; ++i) put_chunk(out, spec.text_chunk, body);
  }
  const Bytes raw = scanlines(spec);
  // packed_size goes in as the buffer's capacity and comes back as the length actually used, to
  // which the buffer is then cut.
  uLongf packed_size = compressBound(raw.size());
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), raw.size(), 1) != Z_OK) {
    throw std::runtime_error("zlib compress failed");
  }
  packed.resize(packed_size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

Bytes rgba_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  return write_png({.width = width, .height = height, .seed = seed});
}

}  // namespace pelmoranth::test_support::packages
