// Writes baseline JPEG files with libjpeg for tests and benchmarks of reference images: grey or
// RGB, any size, with smoothly varying pixels so the encoder has real content to compress.
#pragma once

#include <cstdint>

#include "support/packages/png_writer.hpp"

namespace pelmoranth::test::packages {

[[nodiscard]] Bytes write_jpeg(std::uint32_t width, std::uint32_t height, bool grey = false,
                               int quality = 85);

}  // namespace pelmoranth::test::packages
