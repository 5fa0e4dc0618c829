/*
 * Turns JSON text into a stream of events, one for each call that needs a new one, without
 * building a tree. advance() decides from expect_ and the stack open_objects_ what may come next,
 * hands the work to the container, scalar or string steps, and leaves the result in current_.
 * Decoded strings and keys, and numbers kept as text, share one scratch buffer, so each overwrites
 * the last. The first syntax error is kept, and every later event is Invalid. After the outermost
 * value a caller ends with finish(), which checks that only white space is left.
 */
#include <algorithm>
#include <bit>
#include <limits>

#include <sodium.h>

#include "json/json.hpp"
#include "json/utf8.hpp"

namespace pelmoranth::json {
namespace {

// Deeper nesting than any record of ours needs; the limit keeps a hostile file from exhausting the
// stack of whatever walks the value afterwards.
constexpr std::size_t max_depth = 128;

bool is_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF. The first byte carries the length mark and the top bits,
// each later byte six more: 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string json_position(std::string_view input, std::size_t offset) {
  offset = std::min(offset, input.size());
  const std::string_view before = input.substr(0, offset);
  const auto line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t newline = before.rfind('\n');
  // The column counts the bytes since the last newline, so a caller that wants a one-based column
  // for the byte at `at_` passes `at_ + 1`.
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

JsonReader::JsonReader(std::string_view text, JsonSource source) : input_(text), source_(source) {
  // A string never decodes longer than its source, so the buffer is never moved: no copy of a
  // secret is left behind in freed memory. Only what is written is touched.
  scratch_.text().reserve(text.size());
}

// Nothing is reserved, because string() then checks plain runs without copying them. The scratch
// text of such a reader is therefore incomplete and not for use.
JsonReader::JsonReader(std::string_view text, CheckOnly)
    : input_(text), source_(JsonSource::Text), keep_text_(false) {}

WipedString::~WipedString() {
  clear();
}

void WipedString::clear() {
  // The wipe has to come before clear(), while size() still covers the old bytes. sodium_memzero
  // is used because a plain memset here could be optimized away.
  sodium_memzero(text_.data(), text_.size());
  text_.clear();
}

// Reads ahead by one event at most; repeated calls return the same one. The reference is to
// current_, so the next advance() changes what it shows.
const JsonEvent& JsonReader::peek() {
  if (!peeked_) {
    advance();
    peeked_ = true;
  }
  return current_;
}

const JsonEvent& JsonReader::take() {
  peek();
  // Only the flag is dropped. The event and its scratch text stay readable until the next peek()
  // or take().
  peeked_ = false;
  return current_;
}

// Expects to stand where a value starts. A scalar leaves the depth at zero and ends the loop after
// one event; a container runs until its own closing event. An Invalid event ends it early, and
// finish() then reports the error.
void JsonReader::skip_value() {
  std::size_t depth = 0;
  do {
    const JsonToken token = take().token;
    if (token == JsonToken::BeginObject || token == JsonToken::BeginArray) ++depth;
    if (token == JsonToken::EndObject || token == JsonToken::EndArray) --depth;
    if (token == JsonToken::Invalid) return;
  } while (depth > 0);
}

// The event is not consulted: the scratch holds just the latest decoded text, so it must be read
// before the reader moves on.
std::string_view JsonReader::text(const JsonEvent&) const {
  return scratch_.text();
}

// Looks only at the position, not at open containers, so it belongs after the whole value has been
// taken. An earlier syntax error wins over trailing characters.
std::expected<void, JsonError> JsonReader::finish() {
  if (syntax_error_) return std::unexpected(*syntax_error_);
  skip_white_space();
  if (at_ != input_.size()) {
    fail("trailing characters");
    return std::unexpected(*syntax_error_);
  }
  return {};
}

JsonError JsonReader::error_at(const JsonEvent& event, std::string message) const {
  // An Invalid event would otherwise be reported as a wrong type; the syntax error that caused it
  // tells more.
  if (syntax_error_) return *syntax_error_;
  if (source_ == JsonSource::Text) message += json_position(input_, event.offset);
  return JsonError{std::move(message)};
}

// Reported at the byte that stopped the reading; from then on every event is Invalid.
void JsonReader::fail(std::string_view message) {
  if (!syntax_error_)
    syntax_error_ = JsonError{std::string(message) + json_position(input_, at_ + 1)};
  current_ = JsonEvent{JsonToken::Invalid, at_, 0};
}

// The position is the end of the input itself, with no byte to point at, hence no `+ 1` as in
// fail().
void JsonReader::fail_at_end() {
  at_ = input_.size();
  if (!syntax_error_)
    syntax_error_ = JsonError{"EOF while parsing a value" + json_position(input_, at_)};
  current_ = JsonEvent{JsonToken::Invalid, at_, 0};
}

void JsonReader::skip_white_space() {
  while (at_ < input_.size() && is_white_space(input_[at_])) ++at_;
}

void JsonReader::advance() {
  // The empty message is never stored, since an error is already set; the call only makes the
  // event Invalid again.
  if (syntax_error_) return fail("");
  // Loops a second time only after a comma. In [1,2] the call after 1 sees AfterValue, steps over
  // the comma, switches to Value and reads 2 in the same call.
  for (;;) {
    skip_white_space();
    const bool in_object = !open_objects_.empty() && open_objects_.back();
    if (expect_ == Expect::AfterValue) {
      // Once the outermost value is complete, asking for another event is an error even at the end
      // of the input; finish() is the call that accepts the end.
      if (open_objects_.empty()) return fail("trailing characters");
      if (at_ == input_.size()) return fail_at_end();
      const char c = input_[at_];
      if (c == ',') {
        ++at_;
        expect_ = in_object ? Expect::Key : Expect::Value;
        continue;
      }
      if (c != (in_object ? '}' : ']'))
        return fail(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
      return end_container();
    }
    if (at_ == input_.size()) return fail_at_end();
    const char c = input_[at_];
    if (expect_ == Expect::Key || expect_ == Expect::KeyOrEnd) {
      if (c == '}') {
        // Key is set only after a comma, KeyOrEnd only after the opening brace, so `{}` passes and
        // `{"a":1,}` does not.
        if (expect_ == Expect::Key) return fail("trailing comma");
        return end_container();
      }
      if (c != '"') return fail("key must be a string");
      if (!string()) return;
      // The event's offset is taken just past the closing quotation mark, before the colon is
      // consumed, so that error_at() points at the key.
      const std::size_t key_end = at_;
      skip_white_space();
      if (at_ == input_.size()) return fail_at_end();
      if (input_[at_] != ':') return fail("expected `:`");
      ++at_;
      current_ = JsonEvent{JsonToken::Key, key_end, 0};
      expect_ = Expect::Value;
      return;
    }
    // In an array a comma leads to Value, so a bracket there follows a trailing comma. After a
    // key, or outside any container, the bracket falls through to scalar() and is refused as
    // "expected value".
    if (c == ']' && (expect_ == Expect::ValueOrEnd || expect_ == Expect::Value) && !in_object &&
        !open_objects_.empty()) {
      if (expect_ == Expect::Value) return fail("trailing comma");
      return end_container();
    }
    if (c == '{' || c == '[') return begin_container(c == '{');
    return scalar();
  }
}

void JsonReader::begin_container(bool object) {
  // 128 containers may be open at once; opening the 129th fails.
  if (open_objects_.size() == max_depth) return fail("recursion limit exceeded");
  ++at_;
  open_objects_.push_back(object);
  expect_ = object ? Expect::KeyOrEnd : Expect::ValueOrEnd;
  current_ = JsonEvent{object ? JsonToken::BeginObject : JsonToken::BeginArray, at_, 0};
}

void JsonReader::end_container() {
  ++at_;
  const bool object = open_objects_.back();
  open_objects_.pop_back();
  expect_ = Expect::AfterValue;
  current_ = JsonEvent{object ? JsonToken::EndObject : JsonToken::EndArray, at_, 0};
}

// expect_ changes only after a scalar was read. What follows a literal is not checked here:
// `truex` gives a Boolean, and the `x` fails on the next event or in finish().
void JsonReader::scalar() {
  const char c = input_[at_];
  if (c == '"') {
    if (!string()) return;
    current_ = JsonEvent{JsonToken::String, at_, 0};
  } else if (c == '-' || is_digit(c)) {
    number();
    if (syntax_error_) return;
  } else if (literal("true")) {
    current_ = JsonEvent{JsonToken::Boolean, at_, 1};
  } else if (literal("false")) {
    current_ = JsonEvent{JsonToken::Boolean, at_, 0};
  } else if (literal("null")) {
    current_ = JsonEvent{JsonToken::Null, at_, 0};
  } else {
    return fail(c == 't' || c == 'f' || c == 'n' ? "expected ident" : "expected value");
  }
  expect_ = Expect::AfterValue;
}

bool JsonReader::literal(std::string_view word) {
  // substr() shortens itself at the end of the input, so a cut-off word simply compares unequal.
  if (input_.substr(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

void JsonReader::number() {
  const std::size_t start = at_;
  const bool negative = input_[at_] == '-';
  if (negative) ++at_;
  if (at_ == input_.size() || !is_digit(input_[at_])) return fail("invalid number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone: `01` is read as 0, and the 1 is then refused as whatever follows
  // a value.
  if (input_[at_] == '0') {
    ++at_;
  } else {
    while (at_ < input_.size() && is_digit(input_[at_])) {
      const auto digit = static_cast<std::uint64_t>(input_[at_] - '0');
      // Tested before multiplying, since the product could wrap unnoticed. With
      // 1844674407370955161 so far, a 5 still fits the 64-bit maximum and a 6 does not. The
      // wrapped magnitude is never used, because overflow selects the text form below.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
  }
  bool fractional = false;
  if (at_ < input_.size() && input_[at_] == '.') {
    fractional = true;
    ++at_;
    if (!digits()) return fail("invalid number");
  }
  if (at_ < input_.size() && (input_[at_] == 'e' || input_[at_] == 'E')) {
    fractional = true;
    ++at_;
    if (at_ < input_.size() && (input_[at_] == '+' || input_[at_] == '-')) ++at_;
    if (!digits()) return fail("invalid number");
  }
  constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
  if (fractional || overflow || (negative && magnitude > most_negative)) {
    // Kept as its text: no reader of ours takes anything but an exact integer.
    scratch_.clear();
    scratch_.text().assign(input_.substr(start, at_ - start));
    current_ = JsonEvent{JsonToken::Float, at_, 0};
  } else if (negative && magnitude != 0) {
    // Negating in two steps keeps the lowest value in range: for 2^63 it negates 2^63 - 1 and then
    // subtracts 1. Minus zero does not come here; it is reported as Unsigned 0.
    const std::int64_t value = -static_cast<std::int64_t>(magnitude - 1) - 1;
    current_ = JsonEvent{JsonToken::Negative, at_, std::bit_cast<std::uint64_t>(value)};
  } else {
    current_ = JsonEvent{JsonToken::Unsigned, at_, magnitude};
  }
}

bool JsonReader::digits() {
  const std::size_t first = at_;
  while (at_ < input_.size() && is_digit(input_[at_])) ++at_;
  return at_ > first;
}

// Decodes the string at `at_` into the scratch text; false (and Invalid) when it is not JSON.
bool JsonReader::string() {
  scratch_.clear();
  std::string& out = scratch_.text();
  ++at_;  // the opening quotation mark
  for (;;) {
    std::size_t run = at_;
    // Finds the longest run that needs no decoding, so it can be copied at once. A quotation mark,
    // backslash, control character or non-ASCII byte ends it.
    while (run < input_.size()) {
      const auto byte = static_cast<unsigned char>(input_[run]);
      if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
      ++run;
    }
    if (keep_text_) out.append(input_.data() + at_, run - at_);
    at_ = run;
    if (at_ == input_.size()) {
      fail_at_end();
      return false;
    }
    const auto byte = static_cast<unsigned char>(input_[at_]);
    if (byte == '"') {
      ++at_;
      return true;
    }
    if (byte < 0x20) {
      fail("control character (\\u0000-\\u001F) found while parsing a string");
      return false;
    }
    if (byte >= 0x80) {
      // A sequence is checked and taken as a whole, so a later byte of it is never judged as a
      // start.
      const std::size_t length = utf8_sequence_length(input_, at_);
      if (length == 0) {
        fail("invalid UTF-8 in string");
        return false;
      }
      if (keep_text_) out.append(input_.data() + at_, length);
      at_ += length;
      continue;
    }
    if (!escape()) return false;
  }
}

bool JsonReader::escape() {
  std::string& out = scratch_.text();
  ++at_;  // the backslash
  if (at_ == input_.size()) {
    fail_at_end();
    return false;
  }
  const char c = input_[at_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      // Steps back so that the error names the character after the backslash and not the one
      // behind it.
      --at_;
      fail("invalid escape");
      return false;
  }
  const auto unit = hex4();
  if (!unit) {
    fail("invalid escape");
    return false;
  }
  std::uint32_t code = *unit;
  // A trailing surrogate is legal only as the second half of a pair, which is consumed below
  // together with its leading half.
  if (code >= 0xDC00 && code <= 0xDFFF) {
    fail("lone trailing surrogate in hex escape");
    return false;
  }
  if (code >= 0xD800 && code <= 0xDBFF) {
    const auto low = input_.substr(at_, 2) == "\\u" ? (at_ += 2, hex4()) : std::nullopt;
    if (!low || *low < 0xDC00 || *low > 0xDFFF) {
      fail("invalid unicode code point");
      return false;
    }
    // Each half gives ten bits: D83D and DE00 yield 0x10000 + 0xF400 + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
  }
  append_utf8(out, code);
  return true;
}

std::optional<std::uint32_t> JsonReader::hex4() {
  // at_ never passes the end of the input, so the subtraction cannot wrap. at_ moves only when all
  // four digits are good.
  if (input_.size() - at_ < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_value(input_[at_ + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  at_ += 4;
  return value;
}

}  // namespace pelmoranth::json
