// What a test build takes from its environment: the addresses of loopback stand-ins for the web
// services, the CA that signed their certificates and the keys that signed their downloads.
// Defined only in test builds (the automation build): a release or sanitizer build has no
// definition, so a call compiled into one of them fails to link. No locks; reads the environment
// and the named files only when called.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace pelmoranth::config {

// The variable's value; none when it is unset or empty.
[[nodiscard]] std::optional<std::string> test_environment_text(const char* name);

// The whole text of the file the variable names; none when the variable is unset or empty, and a
// sentence when the file cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> test_environment_file(
    const char* name);

}  // namespace pelmoranth::config
