// libjpeg reports errors by longjmp: every function below that sets a jump target holds only plain
// values, and every buffer lives in its caller, so a jump skips no destructor.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <utility>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "exif.hpp"
#include "images/codec.hpp"

namespace pelmoranth::images {
namespace {

// Reached from every libjpeg callback through client_data.
struct JpegContext {
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  std::optional<Orientation> orientation;  // from the first Exif block
  bool header_read = false;                // a file that ends within its header is never whole
};

JpegContext* context_of(j_common_ptr common) {
  return static_cast<JpegContext*>(common->client_data);
}

// Errors jump back to the caller's jump target without a word on standard error.
[[noreturn]] void fail(j_common_ptr common) {
  std::longjmp(context_of(common)->jump, 1);
}

// The warnings after which every coefficient of the image has still been decoded, as ordinary
// camera and editor files raise them. All others tell of cut or damaged image data, which libjpeg
// would patch with grey.
bool leaves_image_whole(int code) {
  switch (code) {
    case JWRN_EXTRANEOUS_DATA:  // stray bytes between two segments
    case JWRN_JFIF_MAJOR:       // a JFIF revision newer than this library
    case JWRN_ADOBE_XFORM:      // an unknown Adobe transform code, read as YCbCr
    case JWRN_NOT_SEQUENTIAL:   // baseline files that leave the scan parameters zero
      return true;
    default:
      return false;
  }
}

// A file that ends where only its end marker should follow: libjpeg warns and supplies the marker.
// Nothing is lost when the data that came held the image's last coefficients. In a file of one
// scan, a scan cut short raises its own warning (JWRN_HIT_MARKER) once its data runs out; in a
// progressive file every coefficient must already have reached full precision, or whole scans are
// missing. A sequential file of several scans cannot show whether a later scan is missing, so its
// early end stays damage. libjpeg's arithmetic decoder reads a scan's missing data as zeros and
// warns of nothing, so an arithmetic-coded file shows no cut at all: its early end stays damage
// too.
bool ends_after_its_last_scan(j_common_ptr common) {
  if (!context_of(common)->header_read) return false;
  auto* jpeg = reinterpret_cast<j_decompress_ptr>(common);
  if (jpeg->arith_code) return false;
  if (!jpeg_has_multiple_scans(jpeg)) return true;
  if (!jpeg->progressive_mode || jpeg->coef_bits == nullptr) return false;
  for (int c = 0; c < jpeg->num_components; ++c) {
    if (!std::ranges::all_of(jpeg->coef_bits[c], [](int bits) { return bits == 0; })) return false;
  }
  return true;
}

void on_message(j_common_ptr common, int level) {
  if (level >= 0) return;
  const int code = common->err->msg_code;
  if (leaves_image_whole(code)) return;
  if (code == JWRN_JPEG_EOF && ends_after_its_last_scan(common)) return;
  fail(common);
}

// libjpeg calls this between the scans it consumes, before the next one's data is decoded.
void on_progress(j_common_ptr common) {
  if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > max_jpeg_scans) fail(common);
}

// The whole file lies in memory (jpeg_mem_src), so an APP1 segment is read where it lies instead
// of being copied into libjpeg's pools.
boolean read_app1(j_decompress_ptr jpeg) {
  jpeg_source_mgr* source = jpeg->src;
  if (source->bytes_in_buffer < 2) fail(reinterpret_cast<j_common_ptr>(jpeg));
  const std::size_t length =
      (static_cast<std::size_t>(source->next_input_byte[0]) << 8) | source->next_input_byte[1];
  if (length < 2 || length > source->bytes_in_buffer) fail(reinterpret_cast<j_common_ptr>(jpeg));
  JpegContext* context = context_of(reinterpret_cast<j_common_ptr>(jpeg));
  if (!context->orientation) {
    context->orientation = exif_orientation({source->next_input_byte + 2, length - 2});
  }
  source->next_input_byte += length;
  source->bytes_in_buffer -= length;
  return TRUE;
}

bool swaps_sides(Orientation orientation) {
  return orientation >= Orientation::Transpose;
}

// Where each decoded pixel goes in the turned image: pixel (x, y) of the file lands at
// first + x * step_x + y * step_y, counted in pixels.
struct Placement {
  std::uint32_t width = 0;  // as stored in the file
  std::uint32_t height = 0;
  std::uint8_t decoded_channels = 0;  // 1, 3, or 4 for CMYK
  std::uint8_t channels = 0;          // 1 or 3
  std::int64_t first = 0;
  std::int64_t step_x = 1;
  std::int64_t step_y = 0;
  [[nodiscard]] bool in_place() const {
    return first == 0 && step_x == 1 && step_y == width && decoded_channels == channels;
  }
};

Placement placement_for(std::uint32_t width, std::uint32_t height, Orientation orientation) {
  const std::int64_t w = width;
  const std::int64_t h = height;
  Placement p{width, height};
  switch (orientation) {
    case Orientation::Normal:
      p.first = 0, p.step_x = 1, p.step_y = w;
      break;
    case Orientation::MirrorHorizontal:
      p.first = w - 1, p.step_x = -1, p.step_y = w;
      break;
    case Orientation::Rotate180:
      p.first = h * w - 1, p.step_x = -1, p.step_y = -w;
      break;
    case Orientation::MirrorVertical:
      p.first = (h - 1) * w, p.step_x = 1, p.step_y = -w;
      break;
    case Orientation::Transpose:
      p.first = 0, p.step_x = h, p.step_y = 1;
      break;
    case Orientation::Rotate90:
      p.first = h - 1, p.step_x = h, p.step_y = -1;
      break;
    case Orientation::Transverse:
      p.first = w * h - 1, p.step_x = -h, p.step_y = -1;
      break;
    case Orientation::Rotate270:
      p.first = (w - 1) * h, p.step_x = -h, p.step_y = 1;
      break;
  }
  return p;
}

// CMYK as Adobe's tools store it, inverted, and as browsers show it: each colour times black.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb) {
  const unsigned black = cmyk[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(cmyk[c] * black / 255U);
}

void place_row(const Placement& p, const std::uint8_t* row, std::uint32_t y, std::uint8_t* out) {
  std::int64_t at = p.first + static_cast<std::int64_t>(y) * p.step_y;
  for (std::uint32_t x = 0; x < p.width; ++x, at += p.step_x) {
    const std::uint8_t* from = row + static_cast<std::size_t>(x) * p.decoded_channels;
    std::uint8_t* to = out + static_cast<std::size_t>(at) * p.channels;
    if (p.decoded_channels == 4) {
      cmyk_to_rgb(from, to);
    } else {
      std::copy_n(from, p.channels, to);
    }
  }
}

struct JpegHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t decoded_channels = 0;
};

bool read_header(jpeg_decompress_struct* jpeg, JpegContext* context,
                 std::span<const std::uint8_t> bytes, std::size_t memory_limit,
                 JpegHeader* header) {
  if (setjmp(context->jump)) return false;
  jpeg_create_decompress(jpeg);
  // libjpeg's own pools, the whole-image coefficient buffers of progressive files among them.
  jpeg->mem->max_memory_to_use = static_cast<long>(memory_limit);
  jpeg_set_marker_processor(jpeg, JPEG_APP0 + 1, read_app1);
  jpeg_mem_src(jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(jpeg, TRUE);
  context->header_read = true;
  switch (jpeg->jpeg_color_space) {
    case JCS_GRAYSCALE:
      jpeg->out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      jpeg->out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:  // libjpeg turns YCCK into CMYK, and neither into RGB
      jpeg->out_color_space = JCS_CMYK;
      break;
    default:
      return false;
  }
  header->width = jpeg->image_width;
  header->height = jpeg->image_height;
  header->decoded_channels = static_cast<std::uint8_t>(jpeg->num_components == 1           ? 1
                                                       : jpeg->out_color_space == JCS_CMYK ? 4
                                                                                           : 3);
  return true;
}

bool read_rows(jpeg_decompress_struct* jpeg, JpegContext* context, const Placement* placement,
               std::uint8_t* row, std::uint8_t* out) {
  if (setjmp(context->jump)) return false;
  jpeg->progress = &context->progress;
  jpeg_start_decompress(jpeg);
  if (jpeg->output_width != placement->width || jpeg->output_height != placement->height ||
      jpeg->output_components != placement->decoded_channels) {
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(placement->width) * placement->channels;
  const bool in_place = placement->in_place();
  while (jpeg->output_scanline < jpeg->output_height) {
    const JDIMENSION y = jpeg->output_scanline;
    JSAMPROW target = in_place ? out + y * stride : row;
    if (jpeg_read_scanlines(jpeg, &target, 1) != 1) return false;
    if (!in_place) place_row(*placement, row, y, out);
  }
  jpeg_finish_decompress(jpeg);
  return true;
}

}  // namespace

std::expected<Image, DecodeError> decode_jpeg(std::span<const std::uint8_t> bytes,
                                              const DecodeLimits& limits) {
  jpeg_decompress_struct jpeg{};
  JpegContext context;
  jpeg.err = jpeg_std_error(&context.errors);
  context.errors.error_exit = fail;
  context.errors.emit_message = on_message;
  context.progress.progress_monitor = on_progress;
  jpeg.client_data = &context;
  JpegHeader header;
  std::expected<Image, DecodeError> result = std::unexpected(DecodeError::Header);
  if (read_header(&jpeg, &context, bytes, limits.max_memory, &header)) {
    const Orientation orientation = context.orientation.value_or(Orientation::Normal);
    Placement placement = placement_for(header.width, header.height, orientation);
    placement.decoded_channels = header.decoded_channels;
    placement.channels = header.decoded_channels == 1 ? 1 : 3;
    Image image{header.width, header.height, placement.channels, 8, {}};
    if (swaps_sides(orientation)) std::swap(image.width, image.height);
    const std::uint64_t pixel_bytes =
        static_cast<std::uint64_t>(image.width) * image.height * image.channels;
    if (image.width > limits.max_width || image.height > limits.max_height) {
      result = std::unexpected(DecodeError::Header);
    } else if (pixel_bytes > limits.max_memory) {
      result = std::unexpected(DecodeError::OverLimit);
    } else {
      image.samples.resize(pixel_bytes);
      std::vector<std::uint8_t> row(
          placement.in_place() ? 0 : std::size_t{header.width} * header.decoded_channels);
      if (read_rows(&jpeg, &context, &placement, row.data(), image.samples.data())) {
        result = std::move(image);
      } else {
        const int code = context.errors.msg_code;
        const bool out_of_memory = code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY;
        result = std::unexpected(out_of_memory ? DecodeError::OverLimit : DecodeError::Data);
      }
    }
  }
  jpeg_destroy_decompress(&jpeg);
  return result;
}

}  // namespace pelmoranth::images
