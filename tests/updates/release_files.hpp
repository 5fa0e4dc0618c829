// Release artifacts and signatures as the maker's release process makes them:
// gzip'd tars written with libarchive (any entry, hostile ones included) and
// minisign signatures made by Debian's minisign with key pairs generated at
// test start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmoranth::test_support::updates {

struct TarEntry {
  enum class Kind { File, Folder, SymbolicLink, HardLink };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
};

// The bytes of a gzip'd pax tar holding `entries` in order.
std::string gzip_tar(const std::vector<TarEntry>& entries);

// A minisign key pair without a password, in `folder`.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder);

  // The configured form of the public key: base64 of the public-key file.
  [[nodiscard]] std::string public_key_base64() const;
  // The text of the signature file for `bytes` (prehashed unless `legacy`).
  [[nodiscard]] std::string sign(const std::string& bytes, const std::string& trusted_comment,
                                 bool legacy = false) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace pelmoranth::test_support::updates
