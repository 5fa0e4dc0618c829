/*
 * Writes JSON piece by piece in three styles, with a stack of open levels that tracks separators
 * and nesting. Compact and Pretty append straight to out_. Canonical collects the members or
 * elements of each level apart, because members can be sorted only once the object is complete,
 * and hands the finished text to the level above. Text that is not UTF-8 only sets a flag while
 * writing goes on, and finish() turns it into an error.
 */
#include <algorithm>
#include <charconv>

#include "json/json.hpp"
#include "json/utf8.hpp"

namespace pelmoranth::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Quotation mark, backslash and the control characters are escaped, nothing else: the manifest's
// signature covers these exact bytes, and the other formats share the rule.
void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of characters written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(hex_digits[byte >> 4]);
        out.push_back(hex_digits[byte & 0x0f]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

template <class Number>
void append_number(std::string& out, Number value) {
  // 24 characters hold any 64-bit integer, the longest being 20 with its sign, so to_chars()
  // cannot run out of room.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

}  // namespace

// Where the next text goes. In a canonical object that is the value of the latest member, so key()
// must have been called before any value.
std::string& JsonWriter::sink() {
  if (style_ != JsonStyle::Canonical || levels_.empty()) return out_;
  Level& level = levels_.back();
  return level.object ? level.members.back().second : level.elements;
}

void JsonWriter::append_text(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) invalid_utf8_ = true;
  append_escaped(out, text);
}

// Separators and indentation before an array element; object members get theirs in key().
void JsonWriter::before_value() {
  if (levels_.empty() || levels_.back().object) return;
  Level& level = levels_.back();
  std::string& out = sink();
  if (level.items++ > 0) out.push_back(',');
  if (style_ == JsonStyle::Pretty) {
    out.push_back('\n');
    out.append(2 * levels_.size(), ' ');
  }
}

void JsonWriter::begin_object() {
  before_value();
  // Canonical writes its opening brace in close_level(), together with the sorted members.
  if (style_ != JsonStyle::Canonical) sink().push_back('{');
  levels_.emplace_back().object = true;
}

void JsonWriter::key(std::string_view name) {
  Level& level = levels_.back();
  if (style_ == JsonStyle::Canonical) {
    std::string written;
    append_text(written, name);
    // The value starts empty and is filled through sink() by the calls that follow.
    level.members.emplace_back(std::move(written), std::string());
    return;
  }
  if (level.items++ > 0) out_.push_back(',');
  if (style_ == JsonStyle::Pretty) {
    out_.push_back('\n');
    out_.append(2 * levels_.size(), ' ');
  }
  append_text(out_, name);
  out_ += style_ == JsonStyle::Pretty ? ": " : ":";
}

void JsonWriter::close_level(char close) {
  // The level is taken off the stack before sink() is called, so that the result lands in the
  // parent, or in out_ for the outermost level.
  Level level = std::move(levels_.back());
  levels_.pop_back();
  std::string& out = sink();
  if (style_ == JsonStyle::Canonical) {
    if (level.object) {
      // Orders by the bytes of the keys as written, with quotation marks and escapes: members b, a
      // come out as a, b.
      std::ranges::sort(level.members, {}, &std::pair<std::string, std::string>::first);
      out.push_back('{');
      for (std::size_t i = 0; i < level.members.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += level.members[i].first;
        out.push_back(':');
        out += level.members[i].second;
      }
    } else {
      out.push_back('[');
      out += level.elements;
    }
  } else if (style_ == JsonStyle::Pretty && level.items > 0) {
    out.push_back('\n');
    out.append(2 * levels_.size(), ' ');
  }
  out.push_back(close);
}

void JsonWriter::end_object() {
  close_level('}');
}

void JsonWriter::begin_array() {
  before_value();
  if (style_ != JsonStyle::Canonical) sink().push_back('[');
  levels_.emplace_back();
}

void JsonWriter::end_array() {
  close_level(']');
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_text(sink(), text);
}

void JsonWriter::boolean(bool value) {
  before_value();
  sink() += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  sink() += "null";
}

void JsonWriter::number(std::int64_t value) {
  before_value();
  append_number(sink(), value);
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  append_number(sink(), value);
}

// Inserts ready-made JSON as it is, without checking it. In the other styles it writes nothing and
// returns false, since their layout or member order would not hold inside the inserted text.
bool JsonWriter::compact_value(std::string_view compact_json) {
  if (style_ != JsonStyle::Compact) return false;
  before_value();
  sink() += compact_json;
  return true;
}

std::expected<std::string, JsonError> JsonWriter::finish() && {
  if (invalid_utf8_) return std::unexpected(JsonError{"a text to write is not valid UTF-8"});
  return std::move(out_);
}

}  // namespace pelmoranth::json
