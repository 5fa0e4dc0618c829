// Which texts may name a character: the two built-in ids and the rule that lets a text become a
// single file or folder name inside the characters folder.
// Pure functions: no locks, no file access.
#pragma once

#include <string_view>

namespace pelmoranth::character::library {

inline constexpr std::string_view athlete_one_id = "pelmoranth-athlete-one";
inline constexpr std::string_view athlete_two_id = "pelmoranth-athlete-two";
// The default selection and the character every fallback lands on.
inline constexpr std::string_view default_character_id = athlete_two_id;

[[nodiscard]] bool is_builtin_character_id(std::string_view id);
[[nodiscard]] bool is_safe_path_component(std::string_view text);
// A safe name that is not a built-in id: what a custom character's id must be.
[[nodiscard]] bool is_custom_character_id(std::string_view id);

}  // namespace pelmoranth::character::library
