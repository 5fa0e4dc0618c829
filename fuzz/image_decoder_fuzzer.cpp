// The shared PNG and JPEG decoders on any bytes, under the reference image's limits: no crash, no
// read outside the buffer, no allocation beyond the limits; what decodes also encodes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "images/codec.hpp"

using namespace pelmoranth::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  constexpr DecodeLimits limits{4096, 4096, decoder_memory_for(4096, 4096)};
  if (auto png = decode_png(bytes, limits)) (void)encode_png(*png);
  if (auto jpeg = decode_jpeg(bytes, limits)) (void)encode_png(*jpeg);
  return 0;
}
