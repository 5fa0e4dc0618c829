/*
 * Walks one JSON value through the reader's events and tallies them as they pass. Closing events
 * only lower the depth and are not counted, and the loop ends when the depth is back at zero. A
 * syntax error or trailing text gives no counts at all.
 */
#include "json/counts.hpp"

#include "json/json.hpp"

namespace pelmoranth::json {

std::optional<JsonTextCounts> count_json_values(std::string_view text) {
  JsonReader reader(text, JsonSource::Text);
  JsonTextCounts counts;
  std::size_t depth = 0;
  do {
    // Keys count as values too: {"a":[1]} gives values 4 and allocating 3.
    switch (reader.take().token) {
      case JsonToken::Invalid:
        return std::nullopt;
      case JsonToken::EndObject:
      case JsonToken::EndArray:
        --depth;
        continue;
      case JsonToken::BeginObject:
      case JsonToken::BeginArray:
        ++depth;
        ++counts.allocating;
        break;
      case JsonToken::String:
      case JsonToken::Key:
        ++counts.allocating;
        break;
      case JsonToken::Null:
      case JsonToken::Boolean:
      case JsonToken::Negative:
      case JsonToken::Unsigned:
      case JsonToken::Float:
        break;
    }
    ++counts.values;
  } while (depth > 0);
  if (!reader.finish()) return std::nullopt;
  return counts;
}

}  // namespace pelmoranth::json
