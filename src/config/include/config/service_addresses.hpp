// The character web service this build talks to, and its staging service. The client connects to
// the first; the package verifier trusts the staging signing key only in a build whose service is
// the second. Fixed values of the build: no setting changes them. Constants only: no locks.
#pragma once

#include <string_view>

namespace pelmoranth::config {

inline constexpr std::string_view character_service_base_address =
    "https://api.characters.pelmoranth.com/";
inline constexpr std::string_view character_service_staging_base_address =
    "https://staging.api.characters.pelmoranth.com/";

}  // namespace pelmoranth::config
