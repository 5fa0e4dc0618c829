// The strict JSON reader and the three writers every record of the program goes through.
// A record, enumeration or value type gets its JSON form by specialising JsonRecord, JsonEnum or
// JsonValue once; read_json, write_json and read_command_argument then serve it everywhere.
// Takes no locks and keeps no state between calls. Must never accept a second value, a byte-order
// mark, a repeated field of a record or an integer outside its type, and never throws on bad input.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pelmoranth::json {

// The reader's or writer's error: a complete sentence such as
// "missing field `schemaVersion` at line 1 column 2".
struct JsonError {
  std::string message;
};

// Text read from a file or an event carries line and column in its errors, and an over-long array
// is reported as trailing characters; a value the shell has already parsed has no positions.
enum class JsonSource { Text, Value };

enum class JsonStyle {
  Compact,    // no white space
  Pretty,     // two spaces per level, ": " between key and value, no final line break
  Canonical,  // compact with the members of every object sorted by the bytes of their keys
};

enum class JsonToken : std::uint8_t {
  Null,
  Boolean,
  Negative,
  Unsigned,
  Float,
  String,
  Key,
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Invalid,  // the text is not JSON from here on; the reader's errors then give the syntax error
};

struct JsonEvent {
  JsonToken token = JsonToken::Invalid;
  std::size_t offset = 0;     // input bytes consumed when the token ended
  std::uint64_t payload = 0;  // the value's bits for Boolean, Negative and Unsigned
};

// Parsed texts may hold secrets (a download token, an error body): their copies are overwritten
// with zeros before the memory is released.
class WipedString {
 public:
  WipedString() = default;
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString();

  // Wipes the text before emptying it, so that a shorter text written next leaves nothing behind.
  void clear();
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A pull parser over one JSON text (RFC 8259, strict): record readers look one token ahead, skip
// whole values and say where in the text a refused value stood. Nothing is built but the value
// being read, so a large file costs little more memory than its records.
class JsonReader {
 public:
  // `text` must outlive the reader.
  JsonReader(std::string_view text, JsonSource source);

  const JsonEvent& peek();
  // The event stays valid, with its text, until the next peek() or take().
  const JsonEvent& take();
  void skip_value();
  // The decoded text of a String, Key or Float event.
  std::string_view text(const JsonEvent& event) const;
  JsonSource source() const { return source_; }
  // After the root value: only white space may follow.
  std::expected<void, JsonError> finish();

  // The syntax error once the text stopped being JSON; else the message with the event's position.
  JsonError error_at(const JsonEvent& event, std::string message) const;
  // "invalid type: string \"x\", expected u32"
  JsonError invalid_type(const JsonEvent& event, std::string_view expected) const;
  // "invalid value: integer `300`, expected u8"
  JsonError invalid_value(const JsonEvent& event, std::string_view expected) const;

 private:
  friend bool is_json_text(std::string_view text);
  enum class Expect { Value, ValueOrEnd, Key, KeyOrEnd, AfterValue };

  // A reader that only checks the text keeps no string's text (events carry none).
  struct CheckOnly {};
  JsonReader(std::string_view text, CheckOnly);

  void advance();
  void fail(std::string_view message);
  void fail_at_end();
  void skip_white_space();
  void begin_container(bool object);
  void end_container();
  void scalar();
  bool literal(std::string_view word);
  void number();
  bool digits();
  bool string();
  bool escape();
  std::optional<std::uint32_t> hex4();

  std::string_view input_;
  JsonSource source_;
  std::size_t at_ = 0;
  Expect expect_ = Expect::Value;
  std::vector<bool> open_objects_;  // true for an object, false for an array
  JsonEvent current_;
  bool peeked_ = false;
  WipedString scratch_;  // the text of the current event
  bool keep_text_ = true;
  std::optional<JsonError> syntax_error_;
};

// " at line 2 column 7": where the byte before `offset` stands.
std::string json_position(std::string_view input, std::size_t offset);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`", as the messages about unknown names list them.
std::string expected_one_of(std::span<const std::string_view> names);

template <class T>
struct JsonValue;  // read(JsonReader&, T&) and write(JsonWriter&, const T&) of one value type

class JsonWriter {
 public:
  // Writes into `buffer` from its start; a buffer kept from an earlier write saves growing anew.
  explicit JsonWriter(JsonStyle style, std::string buffer = {})
      : style_(style), out_(std::move(buffer)) {
    out_.clear();
  }

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();
  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void number(std::int64_t value);
  void number(std::uint64_t value);
  // Writes a value given as the compact JSON text a compact writer wrote for it; answers false,
  // writing nothing, in any other style, where the caller writes the value itself.
  bool compact_value(std::string_view compact_json);

  // The written text, or an error when a text held bytes that are not UTF-8.
  std::expected<std::string, JsonError> finish() &&;

 private:
  struct Level {
    bool object = false;
    std::size_t items = 0;
    std::vector<std::pair<std::string, std::string>> members;  // canonical style only
    std::string elements;                                      // canonical style only
  };
  std::string& sink();
  void before_value();
  void close_level(char close);
  void append_text(std::string& out, std::string_view text);

  JsonStyle style_;
  std::string out_;
  std::vector<Level> levels_;
  bool invalid_utf8_ = false;
};

// ---- records ---------------------------------------------------------------------------------

enum class UnknownKeys { Skip, Refuse };

enum class Presence {
  Required,           // must be present (an optional<> member may also be missing)
  Defaulted,          // may be missing: the member keeps the record's initial value
  OmittedWhenAbsent,  // an empty optional<> is left out when written
};

template <class Record, class Member>
struct JsonField {
  std::string_view key;
  Member Record::*member;
  Presence presence;
};

template <class Record, class Member>
constexpr JsonField<Record, Member> field(std::string_view key, Member Record::*member,
                                          Presence presence = Presence::Required) {
  return {key, member, presence};
}

// Specialise with `name` ("Settings"), `unknown_keys` and `fields` (a tuple of field(...) in
// declaration order, which is also the written order and the order of the array form).
template <class T>
struct JsonRecord;

// Specialise with `names`, an array of {value, text} pairs that the writer uses; `accepted`, when
// present, is what the reader takes (aliases included) in the order its messages list them.
template <class T>
struct JsonEnum;

template <class T>
concept JsonRecordType = requires { JsonRecord<T>::fields; };
template <class T>
concept JsonEnumType = requires { JsonEnum<T>::names; };

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr auto enum_accepted() {
  if constexpr (requires { JsonEnum<T>::accepted; }) {
    return JsonEnum<T>::accepted;
  } else {
    return JsonEnum<T>::names;
  }
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::same_as<T, std::uint8_t>) return "u8";
  if constexpr (std::same_as<T, std::uint16_t>) return "u16";
  if constexpr (std::same_as<T, std::uint32_t>) return "u32";
  if constexpr (std::same_as<T, std::uint64_t>) return "u64";
  if constexpr (std::same_as<T, std::int64_t>) return "i64";
}

std::string struct_name(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t count);
}  // namespace detail

// ---- value types -----------------------------------------------------------------------------

template <>
struct JsonValue<bool> {
  static std::expected<void, JsonError> read(JsonReader& reader, bool& out);
  static void write(JsonWriter& writer, bool value) { writer.boolean(value); }
};

template <>
struct JsonValue<std::string> {
  static std::expected<void, JsonError> read(JsonReader& reader, std::string& out);
  static void write(JsonWriter& writer, const std::string& value) { writer.string(value); }
};

template <class T>
  requires(std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
           std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
           std::same_as<T, std::int64_t>)
struct JsonValue<T> {
  static std::expected<void, JsonError> read(JsonReader& reader, T& out) {
    const JsonEvent& event = reader.take();
    if (event.token == JsonToken::Unsigned) {
      if (event.payload > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(reader.invalid_value(event, detail::integer_name<T>()));
      }
      out = static_cast<T>(event.payload);
      return {};
    }
    if (event.token == JsonToken::Negative) {
      if constexpr (std::is_signed_v<T>) {
        out = static_cast<T>(static_cast<std::int64_t>(event.payload));
        return {};
      } else {
        return std::unexpected(reader.invalid_value(event, detail::integer_name<T>()));
      }
    }
    return std::unexpected(reader.invalid_type(event, detail::integer_name<T>()));
  }
  static void write(JsonWriter& writer, T value) {
    if constexpr (std::is_signed_v<T>) {
      writer.number(static_cast<std::int64_t>(value));
    } else {
      writer.number(static_cast<std::uint64_t>(value));
    }
  }
};

template <class T>
struct JsonValue<std::optional<T>> {
  static std::expected<void, JsonError> read(JsonReader& reader, std::optional<T>& out) {
    if (reader.peek().token == JsonToken::Null) {
      reader.take();
      out.reset();
      return {};
    }
    T value{};
    auto read = JsonValue<T>::read(reader, value);
    if (!read) return read;
    out = std::move(value);
    return {};
  }
  static void write(JsonWriter& writer, const std::optional<T>& value) {
    if (value) {
      JsonValue<T>::write(writer, *value);
    } else {
      writer.null();
    }
  }
};

template <class T>
struct JsonValue<std::vector<T>> {
  static std::expected<void, JsonError> read(JsonReader& reader, std::vector<T>& out) {
    if (reader.peek().token != JsonToken::BeginArray) {
      return std::unexpected(reader.invalid_type(reader.take(), "a sequence"));
    }
    reader.take();
    out.clear();
    while (reader.peek().token != JsonToken::EndArray) {
      T element{};
      auto read = JsonValue<T>::read(reader, element);
      if (!read) return read;
      out.push_back(std::move(element));
    }
    reader.take();
    return {};
  }
  static void write(JsonWriter& writer, const std::vector<T>& values) {
    writer.begin_array();
    for (const T& value : values) JsonValue<T>::write(writer, value);
    writer.end_array();
  }
};

// A map keyed by any text; a key given twice keeps the later value.
template <class T>
struct JsonValue<std::map<std::string, T>> {
  static std::expected<void, JsonError> read(JsonReader& reader, std::map<std::string, T>& out) {
    if (reader.peek().token != JsonToken::BeginObject) {
      return std::unexpected(reader.invalid_type(reader.take(), "a map"));
    }
    reader.take();
    out.clear();
    while (reader.peek().token == JsonToken::Key) {
      std::string key(reader.text(reader.take()));
      T value{};
      auto read = JsonValue<T>::read(reader, value);
      if (!read) return read;
      out.insert_or_assign(std::move(key), std::move(value));
    }
    const JsonEvent& close = reader.take();
    if (close.token != JsonToken::EndObject)
      return std::unexpected(reader.invalid_type(close, "a map"));
    return {};
  }
  static void write(JsonWriter& writer, const std::map<std::string, T>& values) {
    writer.begin_object();
    for (const auto& [key, value] : values) {
      writer.key(key);
      JsonValue<T>::write(writer, value);
    }
    writer.end_object();
  }
};

// An enumeration: one of its texts, or an object of exactly one member whose key is one of the
// texts and whose value is null.
template <JsonEnumType T>
struct JsonValue<T> {
  static std::expected<void, JsonError> read(JsonReader& reader, T& out) {
    const JsonEvent& first = reader.take();
    if (first.token == JsonToken::String) return from_text(reader, first, out);
    if (first.token != JsonToken::BeginObject) {
      return std::unexpected(reader.invalid_type(first, "a variant name"));
    }
    if (reader.peek().token != JsonToken::Key) {
      return std::unexpected(
          reader.error_at(reader.take(), "invalid value: map, expected map with a single key"));
    }
    const JsonEvent& name = reader.take();
    auto variant = from_text(reader, name, out);
    if (!variant) return variant;
    const JsonEvent& unit = reader.take();
    if (unit.token != JsonToken::Null) {
      return std::unexpected(reader.invalid_type(unit, "unit variant"));
    }
    const JsonEvent& close = reader.take();
    if (close.token != JsonToken::EndObject) {
      return std::unexpected(
          reader.error_at(close, "invalid value: map, expected map with a single key"));
    }
    return {};
  }
  static void write(JsonWriter& writer, T value) { writer.string(text_of(value)); }

  static constexpr std::string_view text_of(T value) {
    for (const auto& [candidate, text] : JsonEnum<T>::names) {
      if (candidate == value) return text;
    }
    return {};
  }

 private:
  static std::expected<void, JsonError> from_text(JsonReader& reader, const JsonEvent& event,
                                                  T& out) {
    static constexpr auto accepted = detail::enum_accepted<T>();
    const std::string_view text = reader.text(event);
    for (const auto& [candidate, candidate_text] : accepted) {
      if (candidate_text == text) {
        out = candidate;
        return {};
      }
    }
    std::array<std::string_view, accepted.size()> names{};
    for (std::size_t i = 0; i < accepted.size(); ++i) names[i] = accepted[i].second;
    return std::unexpected(reader.error_at(
        event, "unknown variant `" + std::string(text) + "`, expected " + expected_one_of(names)));
  }
};

// A record: an object (keys in any order) or the array of its values in declaration order.
template <JsonRecordType T>
struct JsonValue<T> {
  static constexpr auto& fields = JsonRecord<T>::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  static std::expected<void, JsonError> read(JsonReader& reader, T& out) {
    const JsonToken token = reader.peek().token;
    if (token == JsonToken::BeginObject) return read_object(reader, out);
    if (token == JsonToken::BeginArray) return read_array(reader, out);
    const JsonEvent& event = reader.take();
    return std::unexpected(reader.invalid_type(event, detail::struct_name(JsonRecord<T>::name)));
  }

  static void write(JsonWriter& writer, const T& value) {
    writer.begin_object();
    std::apply([&](const auto&... f) { (write_field(writer, value, f), ...); }, fields);
    writer.end_object();
  }

 private:
  static constexpr std::array<std::string_view, count> keys() {
    return std::apply(
        [](const auto&... f) { return std::array<std::string_view, count>{f.key...}; }, fields);
  }

  template <class Field>
  static void write_field(JsonWriter& writer, const T& value, const Field& f) {
    const auto& member = value.*(f.member);
    using Member = std::remove_cvref_t<decltype(member)>;
    if constexpr (detail::IsOptional<Member>::value) {
      if (f.presence == Presence::OmittedWhenAbsent && !member) return;
    }
    writer.key(f.key);
    JsonValue<Member>::write(writer, member);
  }

  template <class Field>
  static std::expected<void, JsonError> read_field(JsonReader& reader, T& out, const Field& f) {
    auto& member = out.*(f.member);
    return JsonValue<std::remove_cvref_t<decltype(member)>>::read(reader, member);
  }

  template <class Field>
  static constexpr bool may_be_missing(const Field& f) {
    using Member = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    return f.presence != Presence::Required || detail::IsOptional<Member>::value;
  }

  template <std::size_t... I>
  static std::expected<void, JsonError> read_field_at(JsonReader& reader, T& out, std::size_t index,
                                                      std::index_sequence<I...>) {
    std::expected<void, JsonError> result;
    static_cast<void>(
        ((index == I ? (result = read_field(reader, out, std::get<I>(fields)), true) : false) ||
         ...));
    return result;
  }

  static std::expected<void, JsonError> read_object(JsonReader& reader, T& out) {
    static constexpr auto names = keys();
    reader.take();
    std::array<bool, count> seen{};
    while (reader.peek().token == JsonToken::Key) {
      const JsonEvent& key = reader.take();
      const std::string_view name = reader.text(key);
      std::size_t index = 0;
      while (index < count && names[index] != name) ++index;
      if (index == count) {
        if constexpr (JsonRecord<T>::unknown_keys == UnknownKeys::Refuse) {
          return std::unexpected(reader.error_at(key, "unknown field `" + std::string(name) +
                                                          "`, expected " + expected_one_of(names)));
        }
        reader.skip_value();
        continue;
      }
      if (seen[index]) {
        return std::unexpected(reader.error_at(key, "duplicate field `" + std::string(name) + "`"));
      }
      seen[index] = true;
      auto read = read_field_at(reader, out, index, std::make_index_sequence<count>{});
      if (!read) return read;
    }
    const JsonEvent& close = reader.take();
    if (close.token != JsonToken::EndObject) {
      return std::unexpected(reader.invalid_type(close, detail::struct_name(JsonRecord<T>::name)));
    }
    static constexpr auto optional_fields = std::apply(
        [](const auto&... f) { return std::array<bool, count>{may_be_missing(f)...}; }, fields);
    for (std::size_t i = 0; i < count; ++i) {
      if (!seen[i] && !optional_fields[i]) {
        return std::unexpected(
            reader.error_at(close, "missing field `" + std::string(names[i]) + "`"));
      }
    }
    return {};
  }

  static std::expected<void, JsonError> read_array(JsonReader& reader, T& out) {
    reader.take();
    for (std::size_t i = 0; i < count; ++i) {
      if (reader.peek().token == JsonToken::EndArray) {
        return std::unexpected(reader.error_at(
            reader.take(), "invalid length " + std::to_string(i) + ", expected " +
                               detail::struct_with_elements(JsonRecord<T>::name, count)));
      }
      auto read = read_field_at(reader, out, i, std::make_index_sequence<count>{});
      if (!read) return read;
    }
    const JsonEvent& close = reader.take();
    if (close.token != JsonToken::EndArray) {
      if (reader.source() == JsonSource::Text) {
        return std::unexpected(reader.error_at(close, "trailing characters"));
      }
      return std::unexpected(JsonError{"fewer elements in array"});
    }
    return {};
  }
};

// ---- entry points ----------------------------------------------------------------------------

template <class T>
std::expected<T, JsonError> read_json(std::string_view text, JsonSource source = JsonSource::Text) {
  JsonReader reader(text, source);
  T value{};
  auto read = JsonValue<T>::read(reader, value);
  if (!read) return std::unexpected(std::move(read.error()));
  auto finished = reader.finish();
  if (!finished) return std::unexpected(std::move(finished.error()));
  return value;
}

template <class T>
std::expected<std::string, JsonError> write_json(const T& value,
                                                 JsonStyle style = JsonStyle::Compact,
                                                 std::string buffer = {}) {
  JsonWriter writer(style, std::move(buffer));
  JsonValue<T>::write(writer, value);
  return std::move(writer).finish();
}

// Whether `text` is one JSON value, strictly, with nothing but white space around it. Builds
// nothing, so a snapshot of many logs is checked in a few milliseconds.
bool is_json_text(std::string_view text);

// Reads a value the shell has already parsed (a command argument), without text positions.
std::string json_value_text(const nlohmann::json& value);

template <class T>
std::expected<T, JsonError> read_json_value(const nlohmann::json& value) {
  return read_json<T>(json_value_text(value), JsonSource::Value);
}

// ---- command arguments -----------------------------------------------------------------------

// The member `key` of a command's argument object, or nullptr when it is missing.
const nlohmann::json* find_command_argument(const nlohmann::json& arguments, std::string_view key);
// "invalid args `key` for command `command`: reason"
std::string invalid_command_argument(std::string_view command, std::string_view key,
                                     std::string_view reason);
bool is_json_null(const nlohmann::json& value);

// Reads one required argument of a page's command call; the error is the text the command is
// answered with.
template <class T>
std::expected<T, std::string> read_command_argument(const nlohmann::json& arguments,
                                                    std::string_view command,
                                                    std::string_view key) {
  const nlohmann::json* member = find_command_argument(arguments, key);
  if (member == nullptr) {
    return std::unexpected(invalid_command_argument(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto value = read_json_value<T>(*member);
  if (!value) return std::unexpected(invalid_command_argument(command, key, value.error().message));
  return std::move(*value);
}

// An optional argument: a missing member and null both read as absent.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_command_argument(
    const nlohmann::json& arguments, std::string_view command, std::string_view key) {
  const nlohmann::json* member = find_command_argument(arguments, key);
  if (member == nullptr || is_json_null(*member)) return std::optional<T>{};
  auto value = read_json_value<T>(*member);
  if (!value) return std::unexpected(invalid_command_argument(command, key, value.error().message));
  return std::optional<T>{std::move(*value)};
}

}  // namespace pelmoranth::json
