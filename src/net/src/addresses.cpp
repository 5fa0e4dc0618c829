/*
 * Brings URLs to one comparable form and resolves references against a base. Scheme and host are
 * lower-cased and a port is dropped when the scheme implies it, so equal origins give equal
 * strings.
 */
#include "net/addresses.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace pelmoranth::net {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

// An absent port and a bare colon both count as default. Schemes other than http and https have no
// default here, so their port is kept.
bool has_default_port(const boost::urls::url_view_base& address) {
  if (!address.has_port()) return true;
  if (address.port().empty()) return true;
  const std::string scheme = lower(address.scheme());
  return (scheme == "https" && address.port_number() == 443) ||
         (scheme == "http" && address.port_number() == 80);
}

// The bytes a browser percent-encodes in a path, plus those Boost.URL refuses anywhere.
bool needs_encoding(unsigned char c) {
  // The percent sign is not listed, so escapes already in the text stay and are not encoded twice.
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}' || c == '|' || c == '\\' || c == '^';
}

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (!needs_encoding(byte)) {
      encoded += character;
      continue;
    }
    // A non-ASCII character is encoded byte by byte: C3 A9 becomes %C3%A9.
    encoded += '%';
    encoded += digits[byte >> 4U];
    encoded += digits[byte & 0x0FU];
  }
  return encoded;
}

}  // namespace

std::string serialize_address(boost::urls::url address) {
  address.normalize();
  if (has_default_port(address)) address.remove_port();
  // An empty path and "/" name the same resource, so both end up as "/".
  if (address.has_authority() && address.encoded_path().empty()) address.set_encoded_path("/");
  return std::string(address.buffer());
}

std::string origin_of(const boost::urls::url_view_base& address) {
  std::string origin = lower(address.scheme()) + "://" + lower(address.encoded_host());
  if (!has_default_port(address)) origin += ":" + std::to_string(address.port_number());
  return origin;
}

std::optional<boost::urls::url> resolve_reference(const boost::urls::url_view_base& base,
                                                  std::string_view reference) {
  // Encoding comes first because the parser would refuse these characters.
  const std::string encoded = percent_encode(reference);
  auto parsed = boost::urls::parse_uri_reference(encoded);
  if (!parsed) return std::nullopt;
  boost::urls::url resolved;
  if (!boost::urls::resolve(base, *parsed, resolved)) return std::nullopt;
  return resolved;
}

}  // namespace pelmoranth::net
