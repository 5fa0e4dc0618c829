#include "config/test_environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace pelmoranth::config {

std::optional<std::string> test_environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::expected<std::optional<std::string>, std::string> test_environment_file(const char* name) {
  const auto path = test_environment_text(name);
  if (!path) return std::nullopt;
  const auto unreadable = "the file " + *path + " named by " + name + " could not be read";
  std::error_code error;
  if (!std::filesystem::is_regular_file(*path, error)) return std::unexpected(unreadable);
  std::ifstream in(*path, std::ios::binary);
  if (!in.is_open()) return std::unexpected(unreadable);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace pelmoranth::config
