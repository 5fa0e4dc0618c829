/*
 * Reads optional settings from environment variables, either as the variable's own text or as the
 * contents of the file it names.
 */
#include "config/test_environment.hpp"

#include <cstdlib>

#include "files/file_system.hpp"

namespace pelmoranth::config {

std::optional<std::string> test_environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An unset or empty variable yields nothing, but a named file that is missing is an error. An
// empty file yields an empty text.
std::expected<std::optional<std::string>, std::string> test_environment_file(const char* name) {
  const auto path = test_environment_text(name);
  if (!path) return std::nullopt;
  auto text = files::posix_file_system()->read_file(*path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected("the file " + *path + " named by " + name + " does not exist");
  return std::move(*text);
}

}  // namespace pelmoranth::config
