/*
 * Turns JSON text into a flat list of events that typed readers walk, with errors that can name a
 * line and column. JsonDocument::parse runs nlohmann's SAX parser over counting iterators; the
 * callbacks in JsonTapeBuilder append to events_ and texts_ and take their offsets from the
 * position the iterators publish. JsonReader then takes events from that list, the read functions
 * check the token and copy the value out, and a mismatch becomes a JsonError placed by the event's
 * stored offset.
 */
#include <algorithm>
#include <bit>
#include <iterator>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "storage/json.hpp"

namespace pelmoranth::storage {
namespace {

// Deeper nesting than any record of ours needs; the limit keeps a hostile file from exhausting the
// stack of whatever walks the value afterwards.
constexpr std::size_t max_depth = 128;

// nlohmann's SAX interface reports no positions, so the input is fed through an iterator that
// publishes how far the lexer has read.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // Copies share one progress pointer, so whichever copy advances publishes its position.
  CountingIterator(const char* at, const char** progress) : at_(at), progress_(progress) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *progress_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** progress_ = nullptr;
};

std::string position_suffix(std::string_view input, std::size_t offset) {
  offset = std::min(offset, input.size());
  const std::string_view before = input.substr(0, offset);
  const auto line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// nlohmann's message reads "[json.exception.parse_error.101] parse error at line 1, column 2:
// syntax error ...; last read: '...'". Only the part between the position and the echo of the
// input is ours to show: the echo may hold bytes that are not UTF-8.
std::string parse_error_detail(const std::string& what) {
  const auto column = what.find("column ");
  const auto colon = what.find(": ", column == std::string::npos ? 0 : column);
  const std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
  return detail.substr(0, detail.find("; last read:"));
}

}  // namespace

// Stores a scalar or key as one event and a container as a begin and end pair. For [1,2] the
// events are BeginArray, 1, 2, EndArray: the begin event gets payload 3, the index of its end, and
// length 2, its child count; the end event gets payload 0, the index of its begin. A callback that
// returns false stops the parser.
class JsonTapeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit JsonTapeBuilder(JsonDocument& document)
      : document_(document), progress_(document.input_.data()) {}

  // The iterators write through this address, so the builder must stay in place while the parse
  // runs.
  const char** progress() { return &progress_; }
  std::optional<JsonError>& error() { return error_; }

  bool null() { return scalar(JsonToken::Null, 0, consumed()); }
  bool boolean(bool value) { return scalar(JsonToken::Boolean, value ? 1 : 0, consumed()); }
  bool number_integer(number_integer_t value) {
    // nlohmann reports numbers with a minus sign here, so "-0" arrives as 0 and is stored as
    // Unsigned. A negative number keeps its two's complement bits in the payload, which describe()
    // casts back.
    return scalar(value < 0 ? JsonToken::Negative : JsonToken::Unsigned,
                  std::bit_cast<std::uint64_t>(value), number_end());
  }
  bool number_unsigned(number_unsigned_t value) {
    return scalar(JsonToken::Unsigned, value, number_end());
  }
  bool number_float(number_float_t, const string_t& literal) {
    // Keeps the literal as written instead of the rounded double; integers too large for 64 bits
    // also arrive here.
    return text(JsonToken::Float, literal, number_end()) && finish_value();
  }
  bool string(string_t& value) { return secret_text(JsonToken::String, value) && finish_value(); }
  bool binary(binary_t&) { return false; }  // never produced by the JSON text format
  // A key does not count as a finished value, so {"a":1} has one child.
  bool key(string_t& name) { return secret_text(JsonToken::Key, name); }
  bool start_object(std::size_t) { return open(JsonToken::BeginObject); }
  bool end_object() { return close(JsonToken::EndObject); }
  bool start_array(std::size_t) { return open(JsonToken::BeginArray); }
  bool end_array() { return close(JsonToken::EndArray); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    const std::string_view input = document_.input_;
    const std::string what = error.what();
    if (root_done_) {
      error_ = JsonError{"trailing characters" + position_suffix(input, consumed())};
    } else if (consumed() == input.size() && what.find("end of input") != std::string::npos) {
      // Having read everything is not enough, as a bad last character does that too, and the
      // message alone may echo these words from the input.
      error_ = JsonError{"EOF while parsing a value" + position_suffix(input, input.size())};
    } else {
      error_ = JsonError{parse_error_detail(what) + position_suffix(input, consumed())};
    }
    return false;
  }

 private:
  std::size_t consumed() const {
    return static_cast<std::size_t>(progress_ - document_.input_.data());
  }

  // The lexer reads one character past a number; unless that was the end of the input it is a
  // separator or white space, which does not belong to the number.
  std::size_t number_end() const {
    // In [12,3] the lexer has read the comma, 4 bytes in, when it reports 12, so the number ends
    // at 3; in a bare 12 the last byte is a digit and the end stays 2.
    const std::size_t end = consumed();
    if (end == 0) return end;
    const char last = document_.input_[end - 1];
    const bool separator = last == ',' || last == ']' || last == '}' || last == ' ' ||
                           last == '\t' || last == '\n' || last == '\r';
    return separator ? end - 1 : end;
  }

  bool scalar(JsonToken token, std::uint64_t payload, std::size_t offset) {
    document_.events_.push_back({token, 0, offset, payload});
    return finish_value();
  }

  bool text(JsonToken token, std::string_view value, std::size_t offset) {
    // The event's length has 32 bits, and the cast below would cut a larger size short.
    if (value.size() > std::numeric_limits<std::uint32_t>::max()) {
      error_ = JsonError{"string too long" + position_suffix(document_.input_, offset)};
      return false;
    }
    // The size of texts is taken before the append and so marks where this string starts: after
    // "name", the string "Ann" gets payload 4 and length 3.
    std::string& texts = document_.texts_.text();
    document_.events_.push_back(
        {token, static_cast<std::uint32_t>(value.size()), offset, texts.size()});
    texts += value;
    return true;
  }

  // Copies a string and wipes the lexer's buffer of it.
  bool secret_text(JsonToken token, std::string& value) {
    const bool kept = text(token, value, consumed());
    sodium_memzero(value.data(), value.size());
    return kept;
  }

  bool open(JsonToken token) {
    if (open_.size() == max_depth) {
      error_ = JsonError{"recursion limit exceeded" + position_suffix(document_.input_, consumed())};
      return false;
    }
    // Keeps an index, since growth of events_ would invalidate a pointer; close() later fills in
    // the payload and length left at 0 here.
    open_.push_back(document_.events_.size());
    document_.events_.push_back({token, 0, consumed(), 0});
    children_.push_back(0);
    return true;
  }

  bool close(JsonToken token) {
    // This reference points into events_, so both fields are set before push_back, which may move
    // the events.
    JsonEvent& begin = document_.events_[open_.back()];
    begin.payload = document_.events_.size();
    begin.length = static_cast<std::uint32_t>(
        std::min<std::size_t>(children_.back(), std::numeric_limits<std::uint32_t>::max()));
    document_.events_.push_back({token, 0, consumed(), open_.back()});
    // Popped before finish_value(), so that the container counts as a child of its parent, or as
    // the root when none is open.
    open_.pop_back();
    children_.pop_back();
    return finish_value();
  }

  bool finish_value() {
    if (children_.empty()) {
      root_done_ = true;
    } else {
      ++children_.back();
    }
    return true;
  }

  JsonDocument& document_;
  const char* progress_;
  std::vector<std::size_t> open_;
  std::vector<std::size_t> children_;
  bool root_done_ = false;
  std::optional<JsonError> error_;
};

std::expected<JsonDocument, JsonError> JsonDocument::parse(std::string_view text,
                                                           JsonSource source) {
  JsonDocument document(text, source);
  // nlohmann skips a byte-order mark silently; none of our formats allows one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(JsonError{"expected value" + position_suffix(text, 1)});
  }
  document.events_.reserve(text.size() / 8 + 4);
  // A decoded string is never longer than its JSON source, so this capacity suffices and texts_
  // does not reallocate, which would free a buffer without wiping it.
  document.texts_.text().reserve(text.size());
  JsonTapeBuilder builder(document);
  const char* begin = text.data();
  const bool parsed = nlohmann::json::sax_parse(CountingIterator(begin, builder.progress()),
                                                CountingIterator(begin + text.size(), builder.progress()),
                                                &builder);
  if (!parsed) {
    return std::unexpected(builder.error().value_or(JsonError{"invalid JSON"}));
  }
  return document;
}

// Steps over one value of any size: for a container whose end event is 3, reading resumes at event
// 4.
void JsonReader::skip_value() {
  const JsonEvent& event = take();
  if (event.token == JsonToken::BeginObject || event.token == JsonToken::BeginArray) {
    next_ = static_cast<std::size_t>(event.payload) + 1;
  }
}

WipedString& WipedString::operator=(WipedString&& other) noexcept {
  if (this != &other) {
    // Done before the move, which could release the old characters without zeroing them. The
    // self-check above keeps a move onto itself from wiping the text.
    wipe();
    text_ = std::move(other.text_);
  }
  return *this;
}

void WipedString::wipe() {
  // Must precede clear(), which sets the length to 0 and would leave nothing to zero.
  sodium_memzero(text_.data(), text_.size());
  text_.clear();
}

// Meant for String, Key and Float events, whose payload is a start in texts_. The view points into
// the document and must not outlive it.
std::string_view JsonReader::text(const JsonEvent& event) const {
  return std::string_view(document_->texts_.text()).substr(static_cast<std::size_t>(event.payload),
                                                    event.length);
}

// Line and column are worked out only now, by rescanning input_, which must still be readable;
// sources other than Text get the bare message.
JsonError JsonReader::error_at(const JsonEvent& event, std::string message) const {
  if (document_->source_ == JsonSource::Text) {
    message += position_suffix(document_->input_, event.offset);
  }
  return JsonError{std::move(message)};
}

namespace {
std::string describe(const JsonReader& reader, const JsonEvent& event) {
  switch (event.token) {
    case JsonToken::Null:
      return "null";
    case JsonToken::Boolean:
      return event.payload != 0 ? "boolean `true`" : "boolean `false`";
    case JsonToken::Negative:
      return "integer `" + std::to_string(static_cast<std::int64_t>(event.payload)) + "`";
    case JsonToken::Unsigned:
      return "integer `" + std::to_string(event.payload) + "`";
    case JsonToken::Float:
      return "floating point `" + std::string(reader.text(event)) + "`";
    case JsonToken::String:
    case JsonToken::Key:
      // dump() adds the quotes and escapes; the replace handler substitutes U+FFFD for invalid
      // UTF-8 instead of throwing.
      return "string " + nlohmann::json(std::string(reader.text(event))).dump(
                             -1, ' ', false, nlohmann::json::error_handler_t::replace);
    case JsonToken::BeginObject:
    case JsonToken::EndObject:
      return "map";
    case JsonToken::BeginArray:
    case JsonToken::EndArray:
      return "sequence";
  }
  return "value";
}
}  // namespace

JsonError JsonReader::invalid_type(const JsonEvent& event, std::string_view expected) const {
  return error_at(event, "invalid type: " + describe(*this, event) + ", expected " +
                             std::string(expected));
}

JsonError JsonReader::invalid_value(const JsonEvent& event, std::string_view expected) const {
  return error_at(event, "invalid value: " + describe(*this, event) + ", expected " +
                             std::string(expected));
}

// Two names are joined with "or", three or more become a comma-separated list after "one of", and
// an empty span gives "nothing".
std::string expected_one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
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
std::string struct_name(std::string_view name) { return "struct " + std::string(name); }

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return struct_name(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}
}  // namespace detail

// Numbers such as 0 and 1 are refused, and out keeps its value on failure.
std::expected<void, JsonError> JsonValue<bool>::read(JsonReader& reader, bool& out) {
  const JsonEvent& event = reader.take();
  if (event.token != JsonToken::Boolean) {
    return std::unexpected(reader.invalid_type(event, "a boolean"));
  }
  out = event.payload != 0;
  return {};
}

// A Key event is refused although it also carries text. On success out holds its own copy,
// independent of the document.
std::expected<void, JsonError> JsonValue<std::string>::read(JsonReader& reader, std::string& out) {
  const JsonEvent& event = reader.take();
  if (event.token != JsonToken::String) {
    return std::unexpected(reader.invalid_type(event, "a string"));
  }
  out.assign(reader.text(event));
  return {};
}

std::string json_value_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The result points into arguments and lasts no longer than that value. A key present with null
// gives a pointer to a JSON null, not nullptr; is_json_null tells the two apart.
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

bool is_json_null(const nlohmann::json& value) { return value.is_null(); }

}  // namespace pelmoranth::storage
