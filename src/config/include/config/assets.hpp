// The embedded page files: the table the build generates from a built frontend folder, and how
// one request for a path of the application's origin is answered from it (bytes, content type,
// Content-Security-Policy header for documents).
// Owns nothing mutable and takes no lock; safe to call from any thread.
// Must never read a page file from the disk or answer a path that is not a key of the table.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmoranth::config {

// One file of the table: its URL path (with the leading "/") and its bytes compressed with Brotli.
struct EmbeddedFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// What the build hands to start-up: the files and the script hash sources that go with them
// ('sha256-...' of each script, in the order of the scripts' paths).
struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hash_sources;
};

// The table generated from PELMORANTH_FRONTEND_DIST; defined by the generated source that the
// program links.
[[nodiscard]] EmbeddedAssets embedded_frontend_assets();

struct ServedFile {
  std::vector<std::uint8_t> body;
  std::string content_type;
  // Empty for everything but the page documents.
  std::string content_security_policy;
};

[[nodiscard]] std::string_view content_type_for_path(std::string_view path);

// Decompresses one Brotli stream whole; refuses a truncated or corrupt stream.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decompress_brotli(
    std::span<const std::uint8_t> compressed);

// The policy that every page document is served with: the configured release policy with a
// script-src directive of 'self' and the table's script hash sources.
[[nodiscard]] std::string applied_content_security_policy(const EmbeddedAssets& assets);

// Whether the path (query and fragment aside) is one of the table's page documents.
[[nodiscard]] bool is_embedded_page(const EmbeddedAssets& assets, std::string_view path);

// Answers a request path ("/index.html", "/assets/...") from the table; a query or fragment is
// not part of the key. An unknown path is refused with a sentence naming it.
[[nodiscard]] std::expected<ServedFile, std::string> serve_embedded_file(
    const EmbeddedAssets& assets, std::string_view path);

}  // namespace pelmoranth::config
