// Address handling shared by the base-address check, request paths, candidate image addresses and
// the redirect rule. Boost.URL does the parsing; these helpers bring its output to the form a
// browser would serialize, so that origins and addresses compare as texts.
#pragma once

#include <boost/url/url.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pelmoranth::net {

// Lower-case scheme and host, no default port, "/" for an empty path.
[[nodiscard]] std::string serialize_address(boost::urls::url address);
// scheme "://" host, then ":" port only when the port is not the scheme's default.
[[nodiscard]] std::string origin_of(const boost::urls::url_view_base& address);
// Resolves a reference (relative or absolute) against a base; characters that may not stand in a
// URL (braces, spaces, controls, non-ASCII) are percent-encoded first. None when it does not parse.
[[nodiscard]] std::optional<boost::urls::url> resolve_reference(
    const boost::urls::url_view_base& base, std::string_view reference);

}  // namespace pelmoranth::net
