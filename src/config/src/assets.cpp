/*
 * Answers page requests from the embedded table. A request path is cut down to its key, looked up
 * by exact match, decompressed anew for each request and given a content type by its ending; HTML
 * documents also get the security policy. Nothing is cached or shared between calls, so a corrupt
 * entry shows up as an error only when it is requested.
 */
#include "config/assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

#include "config/context.hpp"

namespace pelmoranth::config {
namespace {

std::string_view strip_query_and_fragment(std::string_view path) {
  // find gives npos, the largest value, for a missing marker, so min picks whichever marker comes
  // first, or keeps the whole path when there is none. In "/index.html?v=1#top" the markers stand
  // at 11 and 15, which leaves the 11 characters "/index.html".
  return path.substr(0, std::min(path.find('?'), path.find('#')));
}

}  // namespace

// Looks only at the ending and is case-sensitive, so the query must be cut off first: "/a.js?x"
// would come out as application/octet-stream.
std::string_view content_type_for_path(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

std::expected<std::vector<std::uint8_t>, std::string> decompress_brotli(
    std::span<const std::uint8_t> compressed) {
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("the Brotli decoder could not be created");
  std::vector<std::uint8_t> output;
  std::array<std::uint8_t, 16384> chunk{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Appends before looking at the result, because the last pass may write bytes too. For
    // example, 20000 bytes of output need more than one chunk: 16384 and then 3616.
    output.insert(output.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0)
        return std::unexpected("the embedded file has bytes after its Brotli stream");
      return output;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered from the start, so a decoder that wants more has met a stream
    // cut short; an empty input ends here as well.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected("the embedded file is truncated");
    return std::unexpected(std::string("the embedded file is not valid Brotli: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

std::string applied_content_security_policy(const EmbeddedAssets& assets) {
  std::string policy(release_content_security_policy);
  // The release policy ends without a semicolon, so the separator comes first. Each hash source
  // follows after a space; with no sources, scripts are limited to 'self'.
  policy += "; script-src 'self'";
  for (auto source : assets.script_hash_sources) {
    policy += ' ';
    policy += source;
  }
  return policy;
}

bool is_embedded_page(const EmbeddedAssets& assets, std::string_view path) {
  const auto key = strip_query_and_fragment(path);
  return content_type_for_path(key) == "text/html" &&
         std::ranges::find(assets.files, key, &EmbeddedFile::path) != assets.files.end();
}

std::expected<ServedFile, std::string> serve_embedded_file(const EmbeddedAssets& assets,
                                                           std::string_view path) {
  const auto key = strip_query_and_fragment(path);
  const auto file = std::ranges::find(assets.files, key, &EmbeddedFile::path);
  if (file == assets.files.end()) {
    return std::unexpected("the application has no page file " + std::string(key));
  }
  auto body = decompress_brotli(file->brotli);
  if (!body)
    return std::unexpected("the page file " + std::string(key) +
                           " cannot be served: " + body.error());
  ServedFile served{.body = std::move(*body),
                    .content_type = std::string(content_type_for_path(key)),
                    .content_security_policy = {}};
  // The same type test as in is_embedded_page, so the paths it calls pages are the ones served
  // with a policy.
  if (served.content_type == "text/html")
    served.content_security_policy = applied_content_security_policy(assets);
  return served;
}

}  // namespace pelmoranth::config
