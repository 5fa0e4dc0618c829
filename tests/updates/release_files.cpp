/*
 * Makes release artifacts as strings of bytes: libarchive writes the tars, and the minisign
 * command makes keys and signatures. Both work through files on disk that are read back
 * afterwards. Constructing a MinisignKey writes the key pair into its folder, and its other
 * methods read from there, so the folder must outlive the object's use.
 */
#include "release_files.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <stdexcept>

#include "crypto/base64.hpp"
#include "support/files/temporary_directory.hpp"

namespace pelmoranth::test_support::updates {
namespace {

using test_support::files::read_text;
using test_support::files::write_text;

// Any nonzero status throws, which includes the shell not finding the command.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

std::string gzip_tar(const std::vector<TarEntry>& entries) {
  // Deleted on return, after the bytes have been read.
  test_support::files::TemporaryDirectory folder;
  const auto file = folder / "release.tar.gz";
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  // This format adds pax headers where plain tar fields are too small, which lets very long names
  // through.
  archive_write_set_format_pax_restricted(writer);
  if (archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("tar not opened");
  for (const auto& entry : entries) {
    archive_entry* header = archive_entry_new();
    archive_entry_set_pathname(header, entry.name.c_str());
    archive_entry_set_perm(header, entry.mode);
    archive_entry_set_mtime(header, 1'768'470'000, 0);
    switch (entry.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(header, AE_IFREG);
        // The size must be set before the header is written, because tar stores it ahead of the
        // data.
        archive_entry_set_size(header, static_cast<la_int64_t>(entry.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(header, AE_IFDIR);
        break;
      case TarEntry::Kind::SymbolicLink:
        archive_entry_set_filetype(header, AE_IFLNK);
        archive_entry_set_symlink(header, entry.content.c_str());
        break;
      case TarEntry::Kind::HardLink:
        archive_entry_set_filetype(header, AE_IFREG);
        archive_entry_set_hardlink(header, entry.content.c_str());
        break;
    }
    archive_write_header(writer, header);
    // For links the content is the target, already stored in the header, so no data follows.
    if (entry.kind == TarEntry::Kind::File)
      archive_write_data(writer, entry.content.data(), entry.content.size());
    archive_entry_free(header);
  }
  // Closing writes the end of the archive and the gzip trailer, so it must come before the read.
  archive_write_close(writer);
  archive_write_free(writer);
  return read_text(file);
}

MinisignKey::MinisignKey(const std::filesystem::path& folder) : folder_(folder) {
  std::filesystem::create_directories(folder_);
  run("minisign -G -f -W -p " + quoted(folder_ / "key.pub") + " -s " + quoted(folder_ / "key.sec") +
      " >/dev/null");
}

std::string MinisignKey::public_key_base64() const {
  return crypto::base64_encode(read_text(folder_ / "key.pub"));
}

// Each call reuses the same two file names and returns the signature's text, so earlier results
// stay valid.
std::string MinisignKey::sign(const std::string& bytes, const std::string& trusted_comment,
                              bool legacy) const {
  const auto file = folder_ / "artifact";
  const auto signature = folder_ / "artifact.minisig";
  write_text(file, bytes);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(folder_ / "key.sec") +
      " -m " + quoted(file) + " -x " + quoted(signature) + " -t '" + trusted_comment +
      "' >/dev/null");
  return read_text(signature);
}

}  // namespace pelmoranth::test_support::updates
