// What parsing a JSON text into values would build, counted without building it, so that a text
// too large in what it would become is refused before any value exists. Pure function: no locks,
// no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelmoranth::json {

// `values` counts every value and every object key; `allocating` those of them that need memory of
// their own once parsed (texts, keys, objects and arrays), where a number, a boolean or null fits
// in its value.
struct JsonTextCounts {
  std::size_t values = 0;
  std::size_t allocating = 0;
};

// The counts of `text` when it is one JSON value, strictly (as is_json_text checks it); nothing
// when it is not.
std::optional<JsonTextCounts> count_json_values(std::string_view text);

}  // namespace pelmoranth::json
