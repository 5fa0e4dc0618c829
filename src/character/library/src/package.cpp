/*
 * Takes a character package from raw bytes to a VerifiedBundle, and holds the manifest and image
 * checks that installing and loading reuse. The ZIP directory is first walked by hand, then the
 * opened archive must agree with it. Next the manifest must be canonical and signed by a known
 * key, and only then are its fields checked. The images are covered through the digests in the
 * signed manifest, so each is hashed and decoded before it joins the bundle. The first failure
 * ends the work.
 */
#include "character/library/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "crypto/sha256.hpp"
#include "files/descriptor.hpp"
#include "json/utf8.hpp"
#include "names.hpp"
#include "package_checks.hpp"
#include "png_check.hpp"
#include "records.hpp"
#include "records/time_text.hpp"
#include "signing_keys.hpp"

namespace pelmoranth::character::library {
namespace {

// Raising this without adding a name to entry_names would leave an empty string in the array, and
// is_entry_name would then accept an empty name.
constexpr std::uint16_t package_entry_count = 6;
constexpr std::string_view manifest_entry = "manifest.json";
constexpr std::string_view signature_entry = "manifest.sig";

constexpr std::array<std::string_view, package_entry_count> entry_names{
    manifest_entry,        signature_entry,       "character.png",
    "animations/walk.png", "animations/idle.png", "animations/squat.png"};

std::unexpected<PackageError> refuse(std::string_view reason) {
  return std::unexpected(PackageError::invalid(reason));
}

bool is_entry_name(std::string_view name) {
  return std::ranges::find(entry_names, name) != entry_names.end();
}

// Names other than the two manifest entries get the image cap, so a caller has to settle first
// that the name is an allowed one.
std::uint64_t entry_cap(std::string_view name) {
  if (name == signature_entry) return signature_size_cap;
  if (name == manifest_entry) return manifest_size_cap;
  return image_size_cap;
}

// createdAt must be exactly the UTC millisecond form of the instant it names.
bool is_canonical_utc_millis(std::string_view text) {
  const auto parsed = records::parse_rfc3339(text);
  if (!parsed) return false;
  // The round trip drops anything finer than a millisecond, so a text carrying microseconds no
  // longer matches and is refused even if it parses.
  return records::format_utc_millis(std::chrono::floor<std::chrono::milliseconds>(*parsed)) == text;
}

bool is_supported_frame(const records::FrameMetadata& frame) {
  return (frame.width == 256 && frame.height == 256) || (frame.width == 64 && frame.height == 64);
}

// Four columns by four rows give 16 cells, so the frame count has to fill the sheet. A zero
// duration is refused.
bool has_sheet_layout(const records::AnimationMetadata& animation) {
  return animation.columns == 4 && animation.rows == 4 && animation.frame_count == 16 &&
         animation.frame_duration_ms != 0;
}

std::expected<Bytes, PackageError> read_package_file(const std::filesystem::path& path) {
  // With O_NONBLOCK, opening a FIFO that has no writer returns at once, so the file type check
  // below gets to run.
  const files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid())
    return std::unexpected(PackageError::file_access({errno, std::generic_category()}));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(PackageError::file_access({errno, std::generic_category()}));
  // A regular file only: a FIFO or device could block or never end.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > package_size_cap)
    return refuse("archive size");
  const auto size = static_cast<std::size_t>(st.st_size);
  // The spare byte shows whether the file grew after fstat. For a size of 100, reading 101 bytes
  // means growth and 99 means it shrank; both are refused.
  Bytes bytes(size + 1);
  const auto filled = files::read_up_to(fd.get(), bytes);
  if (!filled) return std::unexpected(PackageError::file_access(filled.error()));
  if (*filled != size) return refuse("archive size");
  bytes.resize(size);
  return bytes;
}

}  // namespace

// Digests are compared as text elsewhere, so uppercase hex is refused and each digest has a single
// spelling.
bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Walks the central directory by hand and returns its offset, which the caller compares with what
// ZipArchive found. The directory must run without a gap up to the end record, which must close
// the file.
std::expected<std::uint64_t, PackageError> check_archive_structure(
    std::span<const std::uint8_t> bytes) {
  // Without this check the subtraction below would wrap around for short input.
  if (bytes.size() < zip_end_record_size) return refuse("archive structure");
  const std::size_t end = bytes.size() - zip_end_record_size;
  // A comment length of zero means the end record stops exactly at the last byte. The two disk
  // numbers must be zero as well, which rules out split archives.
  if (read_u32(bytes, end) != zip_end_record_signature || read_u16(bytes, end + 20) != 0 ||
      read_u16(bytes, end + 4) != 0 || read_u16(bytes, end + 6) != 0) {
    return refuse("archive structure");
  }
  if (read_u16(bytes, end + 8) != package_entry_count ||
      read_u16(bytes, end + 10) != package_entry_count) {
    return refuse("entry count");
  }
  const std::uint64_t directory_size = read_u32(bytes, end + 12);
  const std::uint64_t directory_offset = read_u32(bytes, end + 16);
  // The sum is made in 64 bits so two large 32-bit values cannot wrap. With end at 100000, an
  // offset of 99628 and a size of 372 fit. Equality also keeps the offset from passing end, so the
  // loop starts in range.
  if (directory_offset + directory_size != end) return refuse("archive structure");

  std::set<std::string_view> seen;
  std::size_t headers = 0;
  std::size_t at = static_cast<std::size_t>(directory_offset);
  while (at != end) {
    // at stays at or below end, so the subtraction cannot wrap, and a cut-off header is refused
    // before its fields are read.
    if (end - at < zip_central_header_size) return refuse("archive structure");
    if (read_u32(bytes, at) != zip_central_header_signature || read_u16(bytes, at + 34) != 0) {
      return refuse("archive structure");
    }
    // The local header must lie before the directory, and sizes must not defer to ZIP64 fields.
    // Extra field and comment lengths must be zero, which is why the step to the next header adds
    // only the name length.
    const bool fields_allowed =
        read_u32(bytes, at + 42) < directory_offset && read_u16(bytes, at + 6) == 20 &&
        read_u16(bytes, at + 8) == 0 && read_u16(bytes, at + 10) == 8 &&
        read_u32(bytes, at + 20) != zip64_marker && read_u32(bytes, at + 24) != zip64_marker &&
        read_u16(bytes, at + 30) == 0 && read_u16(bytes, at + 32) == 0;
    if (!fields_allowed) return refuse("archive entry");
    const std::size_t name_length = read_u16(bytes, at + 28);
    // Checked before the name is viewed, so a length field cannot reach past the directory.
    if (end - at - zip_central_header_size < name_length) return refuse("archive structure");
    const std::string_view name(
        reinterpret_cast<const char*>(bytes.data() + at + zip_central_header_size), name_length);
    // insert returns false in second for a repeated name, so duplicates fail here. The set holds
    // views into bytes and copies nothing.
    if (!json::is_valid_utf8(name) || !is_entry_name(name) || !seen.insert(name).second)
      return refuse("archive entry");
    if (++headers > package_entry_count) return refuse("entry count");
    at += zip_central_header_size + name_length;
  }
  if (headers != package_entry_count || seen.size() != package_entry_count)
    return refuse("entry count");
  return directory_offset;
}

// Repeats the entry checks on the archive as ZipArchive parsed it, then adds those on path, file
// mode and declared size. Sizes are judged before any entry is read out.
std::expected<void, PackageError> check_archive_entries(const ZipArchive& archive) {
  if (archive.size() != package_entry_count) return refuse("entry count");
  std::set<std::string_view> seen;
  std::uint64_t total = 0;
  for (std::size_t index = 0; index < archive.size(); ++index) {
    if (auto opened = archive.open_entry(index); !opened) {
      return std::unexpected(PackageError::archive(opened.error().message));
    }
    const ZipEntry& entry = archive.entry(index);
    const auto safe_name = enclosed_name(entry.name);
    if (!safe_name) return refuse("unsafe archive path");
    // The name must equal its enclosed form, so a path that would need tidying is refused instead
    // of being quietly changed.
    if (*safe_name != entry.name || !is_entry_name(entry.name) || !seen.insert(entry.name).second ||
        entry.name.ends_with('/') || entry.name.ends_with('\\')) {
      return refuse("archive entry");
    }
    if (const auto mode = unix_mode(entry)) {
      // The top four bits of a Unix mode give the file type. A regular file such as 0x81A4 leaves
      // 0x7000 clear and passes, while a directory such as 0x41ED or a link such as 0xA1FF does
      // not. Entries without a mode skip this test.
      const bool link = (*mode & 0xF000) == 0xA000;
      const bool not_regular = (*mode & 0x7000) != 0;
      if (link || not_regular) return refuse("archive entry");
    }
    if (entry.uncompressed_size > entry_cap(entry.name)) return refuse("entry size");
    total += entry.uncompressed_size;
    // Entries that each fit their own cap can still be too large together, so the running total
    // has a separate limit.
    if (total > total_uncompressed_cap) return refuse("uncompressed size");
  }
  if (seen.size() != package_entry_count) return refuse("missing archive entry");
  return {};
}

// Reads one entry in full, and succeeds only if the data has exactly the declared length and that
// length is within cap.
std::expected<Bytes, PackageError> read_archive_entry(const ZipArchive& archive,
                                                      std::string_view name, std::uint64_t cap) {
  const auto index = archive.index_of(name);
  if (!index) return std::unexpected(PackageError::archive("specified file not found in archive"));
  if (auto opened = archive.open_entry(*index); !opened) {
    return std::unexpected(PackageError::archive(opened.error().message));
  }
  const std::uint64_t declared = archive.entry(*index).uncompressed_size;
  if (declared > cap) return refuse("entry size");
  // The limit is one byte above the declared size, so an entry that unpacks to more than it
  // declared shows up as a mismatch instead of being cut to fit.
  auto data = archive.read_entry(*index, static_cast<std::size_t>(declared) + 1);
  if (!data) return std::unexpected(PackageError::archive(data.error().message));
  if (data->bytes.size() > cap || data->bytes.size() != declared) return refuse("entry size");
  return std::move(data->bytes);
}

// Checks manifest fields without touching files. The rules switch parts on: the timestamp form,
// the animation paths and the asset table. The id, display name, frame and sheet layout are
// checked whichever rules are given.
std::expected<void, PackageError> check_manifest(const records::CharacterManifest& manifest,
                                                 ManifestRules rules) {
  if (manifest.schema_version != 2 || !is_custom_character_id(manifest.character_id) ||
      manifest.display_name != custom_character_display_name ||
      (rules.created_at && !is_canonical_utc_millis(manifest.created_at))) {
    return refuse("manifest metadata");
  }
  if (!is_supported_frame(manifest.frame)) return refuse("manifest metadata");
  const auto& animations = manifest.animations;
  // Each animation is paired with the one path it may name, so swapping the walk and idle paths is
  // refused when paths are checked.
  for (const auto& [animation, path] : {std::pair{&animations.walk, "animations/walk.png"},
                                        std::pair{&animations.idle, "animations/idle.png"},
                                        std::pair{&animations.squat, "animations/squat.png"}}) {
    if (!has_sheet_layout(*animation) || (rules.animation_paths && animation->path != path)) {
      return refuse("animation metadata");
    }
  }
  if (!rules.package_assets) return {};
  const bool exact_names =
      manifest.assets.size() == 4 && std::ranges::all_of(package_asset_order, [&](const auto& row) {
        return manifest.assets.contains(std::string(row.asset));
      });
  if (!exact_names) return refuse("asset manifest");
  for (const auto& row : package_asset_order) {
    // at() cannot throw here, because the exact name check above has already found each row.
    const auto& asset = manifest.assets.at(std::string(row.asset));
    if (asset.path != row.entry || asset.bytes < 1 || asset.bytes > image_size_cap ||
        !is_lower_hex_digest(asset.sha256)) {
      return refuse("asset manifest");
    }
  }
  return {};
}

// Compares the length before hashing, so a wrong size gets its own reason and costs no digest.
std::expected<void, PackageError> check_asset_digest(const records::ManifestAsset& asset,
                                                     std::string_view entry_name,
                                                     std::span<const std::uint8_t> bytes) {
  if (asset.path != entry_name || asset.bytes != bytes.size()) return refuse("asset length");
  if (crypto::sha256_hex(bytes) != asset.sha256) return refuse("asset digest");
  return {};
}

std::expected<void, PackageError> check_png_geometry(std::span<const std::uint8_t> bytes,
                                                     std::uint32_t width, std::uint32_t height) {
  const auto decoded = decode_rgba8_png(bytes, width, height);
  if (decoded) return {};
  // Unreadable data is reported as "PNG", and an image that is readable but of the wrong size or
  // pixel format as "PNG geometry". The return after the switch covers values outside the four
  // cases.
  switch (decoded.error()) {
    case PngFailure::Header:
    case PngFailure::Decode:
      return refuse("PNG");
    case PngFailure::Geometry:
    case PngFailure::Format:
      return refuse("PNG geometry");
  }
  return refuse("PNG");
}

// A still image is one frame and an animation is the whole sheet. With 64 by 64 frames in 4
// columns and 4 rows, the character is 64 by 64 and each sheet 256 by 256. An unknown asset name
// gets a default ImageSize.
ImageSize expected_asset_geometry(const records::CharacterManifest& manifest,
                                  std::string_view asset) {
  const auto& frame = manifest.frame;
  const auto sheet = [&](const records::AnimationMetadata& animation) {
    return ImageSize{animation.columns * frame.width, animation.rows * frame.height};
  };
  if (asset == "character") return {frame.width, frame.height};
  if (asset == "walk") return sheet(manifest.animations.walk);
  if (asset == "idle") return sheet(manifest.animations.idle);
  if (asset == "squat") return sheet(manifest.animations.squat);
  return {};
}

// Joins the path, length, digest and decoding checks for the library, with CharacterLibraryError
// as the error type. Decoding comes last, so bytes that do not match the manifest are not decoded.
std::expected<void, CharacterLibraryError> check_installed_asset(
    const records::ManifestAsset& asset, std::string_view entry_name,
    std::span<const std::uint8_t> bytes, ImageSize size) {
  if (asset.path != entry_name || asset.bytes != bytes.size() ||
      !is_lower_hex_digest(asset.sha256) || crypto::sha256_hex(bytes) != asset.sha256) {
    return std::unexpected(CharacterLibraryError::invalid("installed asset"));
  }
  if (!decode_rgba8_png(bytes, size.width, size.height)) {
    return std::unexpected(CharacterLibraryError::invalid("installed PNG"));
  }
  return {};
}

std::expected<VerifiedBundle, PackageError> verify_character_package_bytes(
    std::span<const std::uint8_t> bytes, const TrustedSigningKeys& keys) {
  const auto directory_offset = check_archive_structure(bytes);
  if (!directory_offset) return std::unexpected(directory_offset.error());
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(PackageError::archive(archive.error().message));
  // Both readings must place the directory at the same offset, and the archive must begin at byte
  // zero, which leaves no room for data in front of it.
  if (archive->archive_start() != 0 || archive->central_directory_start() != *directory_offset) {
    return refuse("archive structure");
  }
  if (auto entries = check_archive_entries(*archive); !entries)
    return std::unexpected(entries.error());

  auto manifest_bytes = read_archive_entry(*archive, manifest_entry, manifest_size_cap);
  if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
  const std::string_view manifest_text(reinterpret_cast<const char*>(manifest_bytes->data()),
                                       manifest_bytes->size());
  auto manifest = json::read_json<records::CharacterManifest>(manifest_text);
  if (!manifest) return refuse("manifest schema");
  const auto canonical = records::canonical_manifest_bytes(*manifest);
  if (!canonical) return refuse("manifest canonicalization");
  // The signature covers bytes, so the text must be the one canonical form of the parsed values.
  // The installer can then rebuild the same text from the manifest alone.
  if (*canonical != manifest_text) return refuse("manifest is not canonical JCS");

  const auto key = keys.find(manifest->signing_key_id);
  // The key id comes from a manifest not yet verified, so it serves only to pick among the known
  // keys.
  if (key == keys.end()) return refuse("unknown signing key");
  const auto signature = read_archive_entry(*archive, signature_entry, signature_size_cap);
  if (!signature) return std::unexpected(signature.error());
  // signature_size_cap is an exact length here as well as the reading limit; a shorter signature
  // is refused.
  if (signature->size() != signature_size_cap) return refuse("signature length");
  if (!verify_ed25519_strict(*signature, *manifest_bytes, key->second)) return refuse("signature");

  // Runs after the signature check, so a metadata reason is given only for a manifest whose
  // signature matched.
  if (auto metadata = check_manifest(*manifest, package_manifest_rules); !metadata)
    return std::unexpected(metadata.error());

  VerifiedBundle bundle;
  for (const auto& row : package_asset_order) {
    const auto asset = manifest->assets.find(std::string(row.asset));
    if (asset == manifest->assets.end()) return refuse("asset manifest");
    auto image = read_archive_entry(*archive, row.entry, image_size_cap);
    if (!image) return std::unexpected(image.error());
    if (auto digest = check_asset_digest(asset->second, row.entry, *image); !digest) {
      return std::unexpected(digest.error());
    }
    const auto size = expected_asset_geometry(*manifest, row.asset);
    if (auto geometry = check_png_geometry(*image, size.width, size.height); !geometry) {
      return std::unexpected(geometry.error());
    }
    bundle.assets.emplace(std::string(row.asset), std::move(*image));
  }
  // Moved only after the loop, because the asset lookups and expected sizes above read from
  // manifest.
  bundle.manifest = std::move(*manifest);
  return bundle;
}

std::expected<VerifiedBundle, PackageError> verify_character_package(
    const std::filesystem::path& path, const TrustedSigningKeys& keys) {
  const auto bytes = read_package_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return verify_character_package_bytes(*bytes, keys);
}

// Missing keys, unreadable files and failed checks all become the same PackageRefused, so the
// caller does not learn which step failed. The keys are loaded anew on each call.
std::expected<VerifiedBundle, PackageRefused> TrustedPackageVerifier::verify_package_file(
    const std::filesystem::path& path) const {
  const auto keys = load_trusted_signing_keys();
  if (!keys) return std::unexpected(PackageRefused{});
  auto bundle = verify_character_package(path, *keys);
  if (!bundle) return std::unexpected(PackageRefused{});
  return std::move(*bundle);
}

}  // namespace pelmoranth::character::library
