
/*
 * Adds to the event reader the typed reads of booleans and strings, the wording of type and value
 * errors, and small helpers for nlohmann::json values and command arguments. A typed read takes
 * one event, compares its token and either fills its output or returns an error that describes
 * what was found instead. The description may need the reader's scratch text, so errors are built
 * before another event is read.
 */
#include <nlohmann/json.hpp>

#include "json/json.hpp"

namespace pelmoranth::json {
namespace {
std::string describe(const JsonReader& reader, const JsonEvent& event) {
  switch (event.token) {
    case JsonToken::Null:
      return "null";
    case JsonToken::Boolean:
      return event.payload != 0 ? "boolean `true`" : "boolean `false`";
    case JsonToken::Negative:
      // The payload holds the bits of a signed number, so the cast brings back the sign.
      return "integer `" + std::to_string(static_cast<std::int64_t>(event.payload)) + "`";
    case JsonToken::Unsigned:
      return "integer `" + std::to_string(event.payload) + "`";
    case JsonToken::Float:
      return "floating point `" + std::string(reader.text(event)) + "`";
    case JsonToken::String:
    // dump() adds the quotation marks and escapes. With the replace handler, invalid UTF-8 becomes
    // a replacement character where the default handler would throw.
    case JsonToken::Key:
      return "string " + nlohmann::json(std::string(reader.text(event)))
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case JsonToken::BeginObject:
    case JsonToken::EndObject:
      return "map";
    case JsonToken::BeginArray:
    case JsonToken::EndArray:
      return "sequence";
    case JsonToken::Invalid:
      return "invalid JSON";
  }
  return "value";
}
}  // namespace

JsonError JsonReader::invalid_type(const JsonEvent& event, std::string_view expected) const {
  return error_at(
      event, "invalid type: " + describe(*this, event) + ", expected " + std::string(expected));
}

JsonError JsonReader::invalid_value(const JsonEvent& event, std::string_view expected) const {
  return error_at(
      event, "invalid value: " + describe(*this, event) + ", expected " + std::string(expected));
}

// Grows with the list: "nothing", then `a`, then `a` or `b`, then one of `a`, `b`, `c`.
std::string expected_one_of(std::span<const std::string_view> names) {
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string&&.
  auto quoted = [](std::string_view name) {
    std::string text = "`";
    text.append(name).append("`");
    return text;
  };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += quoted(names[i]);
  }
  return text;
}

namespace detail {
std::string struct_name(std::string_view name) {
  return "struct " + std::string(name);
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return struct_name(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}
}  // namespace detail

std::expected<void, JsonError> JsonValue<bool>::read(JsonReader& reader, bool& out) {
  // The reference stays good because nothing advances the reader before the return. On a mismatch
  // the event is already consumed and `out` keeps its old value.
  const JsonEvent& event = reader.take();
  if (event.token != JsonToken::Boolean) {
    return std::unexpected(reader.invalid_type(event, "a boolean"));
  }
  out = event.payload != 0;
  return {};
}

std::expected<void, JsonError> JsonValue<std::string>::read(JsonReader& reader, std::string& out) {
  const JsonEvent& event = reader.take();
  if (event.token != JsonToken::String) {
    return std::unexpected(reader.invalid_type(event, "a string"));
  }
  // Copies the text out, since the scratch buffer is reused by the next string.
  out.assign(reader.text(event));
  return {};
}

// skip_value() needs no result of its own: an error it meets is kept in the reader, and finish()
// returns it or finds trailing characters.
bool is_json_text(std::string_view text) {
  JsonReader reader(text, JsonReader::CheckOnly{});
  reader.skip_value();
  return reader.finish().has_value();
}

std::string json_value_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The pointer leads into `arguments` and lives no longer than that. Null means no object or no
// such key; a key whose value is JSON null still gives a pointer, which is_json_null() can tell
// apart.
const nlohmann::json* find_command_argument(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(key);
  return found == arguments.end() ? nullptr : &*found;
}

std::string invalid_command_argument(std::string_view command, std::string_view key,
                                     std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

bool is_json_null(const nlohmann::json& value) {
  return value.is_null();
}

}  // namespace pelmoranth::json
