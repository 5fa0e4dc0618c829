/*
 * Decides which texts may serve as character ids, keeping built-in ids apart from custom ones.
 */
#include "names.hpp"

#include <array>

namespace pelmoranth::character::library {
namespace {

bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Names the Windows file system reserves; refused everywhere so a library folder can be copied
// between systems without surprises.
bool is_reserved_device_name(std::string_view text) {
  static constexpr std::array<std::string_view, 4> three_letter{"con", "prn", "aux", "nul"};
  for (auto name : three_letter) {
    if (text == name) return true;
  }
  // Matches "com1" to "com9" and "lpt1" to "lpt9"; "com0" and "com10" pass.
  if (text.size() == 4 && (text.starts_with("com") || text.starts_with("lpt"))) {
    return text[3] >= '1' && text[3] <= '9';
  }
  return false;
}

}  // namespace

bool is_builtin_character_id(std::string_view id) {
  return id == athlete_one_id || id == athlete_two_id;
}

bool is_safe_path_component(std::string_view text) {
  // The empty test must come first, because front() needs a character. A length of 128 passes; 129
  // fails.
  if (text.empty() || text.size() > 128) return false;
  if (!is_lower_or_digit(text.front())) return false;
  for (char c : text.substr(1)) {
    if (!is_lower_or_digit(c) && c != '_' && c != '-') return false;
  }
  // Uppercase was refused above, so comparing lowercase names is enough.
  return !is_reserved_device_name(text);
}

bool is_custom_character_id(std::string_view id) {
  return is_safe_path_component(id) && !is_builtin_character_id(id);
}

}  // namespace pelmoranth::character::library
