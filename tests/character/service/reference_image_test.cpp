// The checks of a new character's details, in their order, with generated PNG and JPEG images,
// the exact sizes of the scaled reference, and the hostile and unusual files a user or a page may
// send: compressed-text bombs, thousands of scans, turned phone photos, CMYK and damaged JPEGs.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "character/service/reference_image.hpp"
#include "support/packages/call_cost.hpp"
#include "support/packages/jpeg_writer.hpp"
#include "support/packages/png_writer.hpp"

namespace pelmoranth::character::service {
namespace {

namespace packages = pelmoranth::test_support::packages;
using enum CharacterErrorKind;
using Bytes = std::vector<std::uint8_t>;

// Rights are confirmed by default, so a case that leaves them out cannot fail for want of them.
// Bytes and type are separate options because one without the other is itself a case to refuse.
records::CharacterGenerationInput input(std::optional<std::string> prompt,
                                        std::optional<Bytes> bytes = std::nullopt,
                                        std::optional<std::string> type = std::nullopt,
                                        bool rights = true) {
  return {std::move(prompt), std::move(bytes), std::move(type), rights};
}

Bytes png(std::uint32_t width, std::uint32_t height,
          packages::PngColour colour = packages::PngColour::Rgb, std::uint8_t depth = 8) {
  return packages::write_png(
      {.width = width, .height = height, .colour = colour, .bit_depth = depth});
}

// The same file with other dimensions in its header (and the header's checksum made right again).
Bytes with_declared_size(Bytes bytes, std::uint32_t width, std::uint32_t height) {
  // Writes the value with its highest byte first, as PNG stores its numbers: 4097 becomes 0, 0,
  // 16, 1.
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  // The checksum covers the chunk's type and its 13 bytes of data, 17 bytes from offset 12, and
  // stands right after them at 29. Left as it was, it would get the file refused as damaged, and
  // the size would never be tested.
  put32(29, static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17)));
  return bytes;
}

struct PngFacts {
  std::uint32_t width;
  std::uint32_t height;
  int colour;
  int depth;
};

// Lets libpng judge the header first, then reads the fields from the bytes themselves, because the
// simplified interface does not hand out the stored colour type and depth as such. The bytes must
// reach at least to offset 25.
PngFacts facts_of(const Bytes& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  // No finish call follows here, so what the begin call set up has to be released by hand.
  png_image_free(&image);
  // The IHDR fields sit at fixed offsets after the signature and the chunk header.
  const auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                      bytes[at + 3]);
  };
  return {be32(16), be32(20), bytes[25], bytes[24]};
}

// The prepared PNG's pixels as 8-bit RGB, row after row.
struct RgbPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes samples;
  // Rows follow each other without padding, three samples to a pixel. In a picture 16 wide, the
  // pixel at 8, 8 starts at (8 x 16 + 8) x 3 = 408.
  [[nodiscard]] const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return samples.data() + (std::size_t{y} * width + x) * 3;
  }
};

RgbPixels rgb_pixels_of(const Bytes& png_bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size()));
  // The format has to be set between the two calls: the size of the buffer is worked out from it,
  // and the finish call converts to it whatever layout the file has.
  image.format = PNG_FORMAT_RGB;
  RgbPixels pixels{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, which is what at() counts on. This call also
  // releases the reader's state, so no separate free is needed.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.samples.data(), 0, nullptr));
  return pixels;
}

// Runs the full check with a picture and no prompt, and hands back the PNG that would be uploaded.
// A refusal marks the test as failed and gives empty bytes, which callers that go on to read a
// header should look out for.
Bytes prepared(const Bytes& bytes, const char* type) {
  auto checked = check_generation_input(input(std::nullopt, bytes, type));
  EXPECT_TRUE(checked && checked->reference);
  return checked && checked->reference ? std::move(*checked->reference) : Bytes{};
}

// An empty result means that the image was accepted, so a case table can hold one expected value
// for both outcomes.
std::optional<CharacterErrorKind> refusal_of(const Bytes& bytes, const char* type) {
  const auto checked = check_generation_input(input(std::nullopt, bytes, type));
  if (checked) return std::nullopt;
  return checked.error();
}

// Far below what the bombs below inflate to, far above what decoding their pixels takes.
constexpr std::size_t bomb_memory_budget = std::size_t{64} << 20;

TEST(GenerationInput, ChecksInTheirOrderAndRefusesWithTheFirstFailingKind) {
  const Bytes good_png = png(8, 8);
  const Bytes good_jpeg = packages::write_jpeg(8, 8);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const std::string long_prompt(601, 'x');
  struct Case {
    const char* name;
    records::CharacterGenerationInput input;
    std::optional<CharacterErrorKind> kind;
  };
  // Several rows carry more than one fault to pin the order of the checks. The first has
  // unconfirmed rights, a prompt too long, empty bytes and a wrong type, and must be refused for
  // the rights. A long prompt likewise comes before a broken image.
  const Case cases[] = {
      {"rights not confirmed", input(std::string(601, 'x'), Bytes{}, "image/gif", false),
       Validation},
      {"600 characters", input(std::string(600, 'x')), std::nullopt},
      {"601 characters", input(long_prompt), InvalidPrompt},
      {"600 two-byte characters", input([] {
         // 600 characters in 1200 bytes: the limit counts characters, and a count of bytes would
         // refuse this prompt.
         std::string s;
         for (int i = 0; i < 600; ++i) s += "\xC3\xA9";
         return s;
       }()),
       std::nullopt},
      {"blanks do not count", input(" \n\t" + std::string(600, 'x') + "\u3000\n"), std::nullopt},
      {"only white space", input(" \n "), Validation},
      {"nothing at all", input(std::nullopt), Validation},
      {"long prompt before a broken image", input(long_prompt, Bytes{1, 2, 3}, "image/png"),
       InvalidPrompt},
      {"type without bytes", input("hero", std::nullopt, "image/png"), Validation},
      {"bytes without type", input("hero", good_png), Validation},
      {"empty bytes", input("hero", Bytes{}, "image/png"), InvalidReference},
      {"8 MiB plus one", input("hero", Bytes(max_reference_bytes + 1, 0x89), "image/png"),
       ReferenceTooLarge},
      {"upper case type", input("hero", good_png, "image/PNG"), UnsupportedReferenceFormat},
      {"jpg spelling", input("hero", good_jpeg, "image/jpg"), UnsupportedReferenceFormat},
      {"type parameter", input("hero", good_png, "image/png; q=1"), UnsupportedReferenceFormat},
      {"png declared as jpeg", input("hero", good_png, "image/jpeg"), InvalidReference},
      {"gif declared as png", input("hero", gif, "image/png"), InvalidReference},
      {"png", input(" hero ", good_png, "image/png"), std::nullopt},
      {"jpeg", input(std::nullopt, good_jpeg, "image/jpeg"), std::nullopt},
      {"blank prompt with an image", input("   ", good_jpeg, "image/jpeg"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto checked = check_generation_input(c.input);
    if (c.kind) {
      EXPECT_FALSE(checked.has_value()) << c.name;
      // Reading error() of a result that holds a value is undefined, so a wrongly accepted case is
      // reported above and then left alone.
      if (!checked) {
        EXPECT_EQ(checked.error(), *c.kind) << c.name;
      }
    } else {
      EXPECT_TRUE(checked.has_value()) << c.name;
    }
  }
  // The blanks around a prompt are removed from what is sent, not just left out of the count.
  EXPECT_EQ(check_generation_input(input(" hero\n", good_png, "image/png"))->prompt, "hero");
  // A prompt of blanks alone turns into no prompt at all; with a picture beside it that is enough,
  // while alone it is refused.
  EXPECT_FALSE(check_generation_input(input("   ", good_jpeg, "image/jpeg"))->prompt.has_value());
}

TEST(GenerationInput, BuildsTheInputsUpdateFromTheCheckedInput) {
  const auto with_image = *check_generation_input(input("hero", png(4, 4), "image/png"));
  const auto update = build_input_update(with_image);
  EXPECT_EQ(update.prompt, "hero");
  EXPECT_TRUE(update.expects_reference);
  EXPECT_TRUE(update.rights_confirmed);
  // Without a picture the update must say that no reference will follow, so that the service does
  // not wait for an upload.
  const auto text_only = build_input_update(*check_generation_input(input("hero")));
  EXPECT_FALSE(text_only.expects_reference);
}

TEST(ReferenceImage, DecodesWithinTheLimitsAndRefusesWhatTheHeaderPutsBeyondThem) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* type;
    std::optional<CharacterErrorKind> kind;
  };
  // Headers that claim more than the data holds: the pixel data runs out.
  const Bytes lying_png = with_declared_size(png(16, 16), 16, 32);
  Bytes cut_jpeg = packages::write_jpeg(64, 64);
  cut_jpeg.resize(cut_jpeg.size() / 2);
  Bytes zero_jpeg = packages::write_jpeg(16, 16);
  // The frame header's height field (SOF0: FF C0, length, precision, height) set to zero.
  for (std::size_t i = 0; i + 6 < zero_jpeg.size(); ++i) {
    // From the marker at i, two bytes of length and one of precision follow, so the height is at i
    // + 5 and i + 6. The loop's bound keeps the second of these inside the file. Only the first
    // frame header is changed.
    if (zero_jpeg[i] == 0xFF && zero_jpeg[i + 1] == 0xC0) {
      zero_jpeg[i + 5] = 0;
      zero_jpeg[i + 6] = 0;
      break;
    }
  }
  // The limit of 4096 is tried from both sides and in both formats: 4096 x 1 passes, 4097 in
  // either direction does not. The last two rows claim 8 bytes a pixel: 4096 x 4096 would need 128
  // MiB and 4096 x 2500 about 78 MiB, against data for 16 x 16.
  const Case cases[] = {
      {"1 pixel png", png(1, 1), "image/png", std::nullopt},
      {"1 pixel jpeg", packages::write_jpeg(1, 1), "image/jpeg", std::nullopt},
      {"4096 x 1 png", png(4096, 1), "image/png", std::nullopt},
      {"4097 wide png", png(4097, 1), "image/png", InvalidReference},
      {"4097 tall jpeg", packages::write_jpeg(1, 4097, true), "image/jpeg", InvalidReference},
      {"png header lies", lying_png, "image/png", InvalidReference},
      {"truncated jpeg", cut_jpeg, "image/jpeg", InvalidReference},
      {"jpeg of no height", zero_jpeg, "image/jpeg", InvalidReference},
      {"png header claims 4097 wide", with_declared_size(png(16, 16), 4097, 16), "image/png",
       InvalidReference},
      // The decoder memory holds the largest image of 8 bytes a pixel: the data runs out.
      {"png header claims the largest 16-bit rgba image",
       with_declared_size(png(16, 16, packages::PngColour::Rgba, 16), 4096, 4096), "image/png",
       InvalidReference},
      {"png header within the decoder memory",
       with_declared_size(png(16, 16, packages::PngColour::Rgba, 16), 4096, 2500), "image/png",
       InvalidReference},
  };
  for (const Case& c : cases) {
    const auto checked = check_generation_input(input(std::nullopt, c.bytes, c.type));
    if (c.kind) {
      EXPECT_FALSE(checked.has_value()) << c.name;
      if (!checked) {
        EXPECT_EQ(checked.error(), *c.kind) << c.name;
      }
    } else {
      EXPECT_TRUE(checked.has_value()) << c.name;
    }
  }
}

TEST(ReferenceImage, ScalesToExactlyTheBudgetedSize) {
  struct Case {
    std::uint32_t width, height, want_width, want_height;
  };
  // The budget is 1,500,000 pixels, and 1500 x 1000 just fits. 1501 x 1000 is over it, so both
  // sides shrink by the root of 1500000 / 1501000, to 1500.5 and 999.7, and are cut down to 1500
  // and 999. Rounding to the nearest would give 1000 rows there and go over the budget. 4096 x 1
  // has few pixels and keeps its size.
  const Case cases[] = {{1500, 1000, 1500, 1000},
                        {1501, 1000, 1500, 999},
                        {2000, 2000, 1224, 1224},
                        {4096, 4096, 1224, 1224},
                        {1226, 1225, 1225, 1224},
                        {4096, 1, 4096, 1},
                        {1, 1, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(budgeted_dimensions(c.width, c.height),
              (ImageDimensions{c.want_width, c.want_height}))
        << c.width << "x" << c.height;
  }
  // The two cases that lose only a pixel or so on a side are also run through the whole check,
  // where a size worked out differently by the scaler would show.
  for (const Case& c : {cases[1], cases[4]}) {
    const auto checked =
        check_generation_input(input(std::nullopt, png(c.width, c.height), "image/png"));
    ASSERT_TRUE(checked && checked->reference);
    const PngFacts facts = facts_of(*checked->reference);
    EXPECT_EQ(facts.width, c.want_width);
    EXPECT_EQ(facts.height, c.want_height);
  }
}

TEST(ReferenceImage, ReEncodesEveryReferenceAsPngInItsDecodedLayout) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* type;
    int colour;
    int depth;
  };
  // Grey, alpha and 16-bit depth are kept as they were decoded. A palette is the exception: its
  // entries are looked up, and the result is plain RGB.
  const Case cases[] = {
      {"jpeg colour", packages::write_jpeg(32, 16), "image/jpeg", PNG_COLOR_TYPE_RGB, 8},
      {"jpeg grey", packages::write_jpeg(32, 16, true), "image/jpeg", PNG_COLOR_TYPE_GRAY, 8},
      {"grey with alpha", png(8, 8, packages::PngColour::GreyAlpha), "image/png",
       PNG_COLOR_TYPE_GRAY_ALPHA, 8},
      {"16-bit rgba", png(8, 8, packages::PngColour::Rgba, 16), "image/png", PNG_COLOR_TYPE_RGBA,
       16},
      {"palette", png(8, 8, packages::PngColour::Palette, 8), "image/png", PNG_COLOR_TYPE_RGB, 8},
  };
  for (const Case& c : cases) {
    const auto checked = check_generation_input(input(std::nullopt, c.bytes, c.type));
    ASSERT_TRUE(checked && checked->reference) << c.name;
    const PngFacts facts = facts_of(*checked->reference);
    EXPECT_EQ(facts.colour, c.colour) << c.name;
    EXPECT_EQ(facts.depth, c.depth) << c.name;
    // None of these images needs scaling, yet the bytes must differ from the file that came in: a
    // reference is written anew even when it already is a small PNG.
    EXPECT_NE(*checked->reference, c.bytes) << c.name;
  }
}

TEST(ReferenceImage, IgnoresCompressedTextsWithinAFixedMemoryBudget) {
  // One pixel and 320 MiB of compressed comments in 330 KB of file: the texts are never inflated.
  for (const std::string_view chunk : {"zTXt", "iTXt"}) {
    // Both kinds of compressed text are tried, since they are separate chunk types with separate
    // handling in a PNG reader.
    const Bytes bomb = packages::write_png({.width = 1,
                                            .height = 1,
                                            .colour = packages::PngColour::Rgb,
                                            .text_chunk = chunk,
                                            .text_chunks = 5,
                                            .text_bytes = std::size_t{64} << 20});
    // The call is made once in a child process for its memory use, where its result is lost, and
    // once more below for its result.
    const std::size_t growth =
        packages::cost_in_child([&] { (void)refusal_of(bomb, "image/png"); }).peak_memory_growth;
    EXPECT_LT(growth, bomb_memory_budget) << chunk;
    // The bomb is accepted, not refused: its one pixel is sound, and the texts are passed over.
    EXPECT_EQ(refusal_of(bomb, "image/png"), std::nullopt) << chunk;
  }
}

TEST(ReferenceImage, RefusesAJpegOfThousandsOfScans) {
  // At 512 x 512 in plain grey the picture is far inside every size limit and its file is small.
  // The cost lies in the scans, each of which makes the decoder go over the image again.
  const Bytes bomb = packages::write_jpeg({.width = 512,
                                           .height = 512,
                                           .colour = packages::JpegColour::Grey,
                                           .flat = {{128, 0, 0, 0}},
                                           .progressive = true,
                                           .repeated_scans = 1000});
  EXPECT_EQ(refusal_of(bomb, "image/jpeg"), InvalidReference);
}

TEST(ReferenceImage, TurnsAJpegAsItsExifOrientationSays) {
  // Width and height differ, so a turn that forgot to swap them would show at once.
  const packages::JpegSpec stored{.width = 32, .height = 16};
  const RgbPixels plain = rgb_pixels_of(prepared(packages::write_jpeg(stored), "image/jpeg"));
  auto turned_spec = stored;
  turned_spec.orientation = 6;  // the phone was held upright: the top row belongs on the right
  const RgbPixels turned = rgb_pixels_of(prepared(packages::write_jpeg(turned_spec), "image/jpeg"));
  ASSERT_EQ(turned.width, 16U);
  ASSERT_EQ(turned.height, 32U);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      // The stored pixel at x, y lands at 15 - y, x: the top left corner 0, 0 goes to 15, 0 and
      // the top right corner 31, 0 to 15, 31. The samples must be equal exactly, which is possible
      // because so small a picture is moved but not resampled.
      ASSERT_TRUE(std::equal(plain.at(x, y), plain.at(x, y) + 3, turned.at(15 - y, x)))
          << x << "," << y;
    }
  }
  // A portrait over the pixel budget is scaled to the budget as it stands upright.
  const Bytes large = prepared(
      packages::write_jpeg({.width = 2000, .height = 1000, .orientation = 8}), "image/jpeg");
  const PngFacts facts = facts_of(large);
  EXPECT_EQ(facts.width, 866U);
  EXPECT_EQ(facts.height, 1732U);
}

TEST(ReferenceImage, ShowsCmykJpegsInTheColoursABrowserShows) {
  struct Case {
    const char* name;
    packages::JpegColour colour;
    std::array<std::uint8_t, 4> stored;  // inverted, as Adobe's tools write CMYK
    std::array<int, 3> shown;
  };
  // Because the stored values are inverted, each colour is the ink value times the black value
  // over 255. For the second row that is 255 x 128 / 255 = 128 in all three channels; for orange
  // the black is 255 and changes nothing.
  const Case cases[] = {
      {"cmyk orange", packages::JpegColour::Cmyk, {255, 128, 0, 255}, {255, 128, 0}},
      {"cmyk half black", packages::JpegColour::Cmyk, {255, 255, 255, 128}, {128, 128, 128}},
      {"ycck orange", packages::JpegColour::Ycck, {255, 128, 0, 255}, {255, 128, 0}},
  };
  for (const Case& c : cases) {
    const Bytes jpeg = packages::write_jpeg(
        {.width = 16, .height = 16, .colour = c.colour, .quality = 100, .flat = c.stored});
    const Bytes png_bytes = prepared(jpeg, "image/jpeg");
    // The refusal has already been counted as a failure in prepared, and there is no picture to
    // look into.
    if (png_bytes.empty()) continue;
    EXPECT_EQ(facts_of(png_bytes).colour, PNG_COLOR_TYPE_RGB) << c.name;
    const RgbPixels pixels = rgb_pixels_of(png_bytes);
    // One pixel in the middle stands for the flat picture. The margin of 3 allows for the rounding
    // in JPEG's transform and colour conversion, even at quality 100.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(pixels.at(8, 8)[i], c.shown[i], 3) << c.name;
  }
}

TEST(ReferenceImage, AcceptsJpegsWhoseImageDataIsWholeAndRefusesCutOnes) {
  Bytes newer_jfif = packages::write_jpeg(64, 64);
  // Byte 11 is the major version: before it come 2 bytes of start marker, 2 of segment marker, 2
  // of length and the 5 bytes of "JFIF" with its zero.
  newer_jfif[11] = 2;  // JFIF 2.01: an unknown revision, the image itself is plain
  Bytes cut_progressive = packages::write_jpeg({.width = 64, .height = 64, .progressive = true});
  // The copy has to be taken while cut_progressive is still whole, since the two are shortened by
  // different amounts.
  Bytes progressive_without_end = cut_progressive;
  // The last two bytes are the end marker, FF D9, so the image data itself stays complete.
  progressive_without_end.resize(progressive_without_end.size() - 2);
  // 40 bytes reach past the end marker into the last scan, so real picture data is lost. This
  // separates a file that must be refused from one that only lacks its ending.
  cut_progressive.resize(cut_progressive.size() - 40);
  Bytes without_end = packages::write_jpeg(64, 64);
  without_end.resize(without_end.size() - 2);
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<CharacterErrorKind> kind;
  };
  // The rule in these rows is that the picture data decides: stray bytes, an odd revision or a
  // missing end marker do not matter as long as every scan is whole.
  const Case cases[] = {
      {"stray bytes before the end marker",
       packages::write_jpeg({.width = 64, .height = 64, .padding_before_end = 16}), std::nullopt},
      {"unknown JFIF revision", newer_jfif, std::nullopt},
      {"progressive cut in its last scan", cut_progressive, InvalidReference},
      {"no end marker", without_end, std::nullopt},
      {"progressive without an end marker", progressive_without_end, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(c.bytes, "image/jpeg"), c.kind) << c.name;
}

TEST(ReferenceImage, AcceptsTheLargestJpegInItsCostliestLayouts) {
  // Progressive files keep every coefficient while they are decoded: 96 MiB at 4096 x 4096
  // without subsampling, 128 MiB in CMYK. Flat pixels keep the files within the upload size.
  for (const packages::JpegColour colour :
       {packages::JpegColour::Rgb, packages::JpegColour::Cmyk}) {
    const Bytes jpeg = packages::write_jpeg({.width = 4096,
                                             .height = 4096,
                                             .colour = colour,
                                             .flat = {{200, 120, 40, 255}},
                                             .progressive = true,
                                             .subsampled = false});
    // 4096 x 4096 is within the limit on each side but over the pixel budget, so it comes out as
    // 1224 x 1224. Getting there shows that the decoder had the memory for the costliest layouts.
    const PngFacts facts = facts_of(prepared(jpeg, "image/jpeg"));
    EXPECT_EQ(facts.width, 1224U);
    EXPECT_EQ(facts.height, 1224U);
  }
}

TEST(ReferenceImage, ResamplingKeepsAFlatImageFlat) {
  // The two sides shrink by different factors, 300 to 123 and 200 to 45, so each direction is
  // filtered with weights of its own.
  DecodedImage flat{300, 200, 3, 8, Bytes(std::size_t{300} * 200 * 3, 77)};
  const DecodedImage scaled = resample_lanczos3(flat, {123, 45});
  EXPECT_EQ(scaled.width, 123U);
  EXPECT_EQ(scaled.height, 45U);
  // The length is checked first, because the test of all samples below would also pass on an empty
  // list.
  ASSERT_EQ(scaled.samples.size(), 123U * 45U * 3U);
  // The filter's weights must add up to one for each output pixel, also at the edges, where part
  // of the filter falls outside the picture. Otherwise a rim darker or brighter than 77 would
  // appear.
  EXPECT_TRUE(std::ranges::all_of(scaled.samples, [](std::uint8_t v) { return v == 77; }));
}

}  // namespace
}  // namespace pelmoranth::character::service
