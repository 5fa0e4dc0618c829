#include "shell/fetch_tokens.hpp"

#include <algorithm>
#include <array>

#include "crypto/sha256.hpp"
#include "crypto/sodium.hpp"

namespace pelmoranth::shell {
namespace {

std::string fresh_token() {
  std::array<std::uint8_t, fetch_token_length / 2> bytes{};
  crypto::fill_random(bytes);
  return crypto::to_hex(bytes);
}

bool continues_a_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// Where the slice that starts at `offset` ends: a slice never splits a character.
std::size_t slice_end(std::string_view text, std::size_t offset) {
  auto end = std::min(text.size(), offset + fetch_slice_length);
  while (end < text.size() && continues_a_character(text[end])) ++end;
  return end;
}

}  // namespace

std::vector<std::string> FetchTokens::keep(std::shared_ptr<const std::string> text,
                                           const PageDocument& document, Clock::time_point now) {
  std::vector<std::string> tokens;
  std::size_t offset = 0;
  do {
    const auto end = slice_end(*text, offset);
    auto token = fresh_token();
    kept_.insert_or_assign(
        token, Kept{.slice = TextSlice{.text = text, .offset = offset, .length = end - offset},
                    .document = document,
                    .expires = now + fetch_token_lifetime});
    tokens.push_back(std::move(token));
    offset = end;
  } while (offset < text->size());
  return tokens;
}

std::expected<TextSlice, std::string> FetchTokens::take(std::string_view token,
                                                        const PageDocument& asker,
                                                        Clock::time_point now) {
  const auto found = kept_.find(token);
  if (found == kept_.end() || found->second.expires <= now) {
    if (found != kept_.end()) kept_.erase(found);
    return std::unexpected(std::string("nothing is waiting to be fetched at this address"));
  }
  if (found->second.document != asker)
    return std::unexpected(std::string("what waits at this address is for another page"));
  auto slice = std::move(found->second.slice);
  kept_.erase(found);
  return slice;
}

void FetchTokens::forget_window(std::string_view window_label) {
  std::erase_if(
      kept_, [&](const auto& entry) { return entry.second.document.window_label == window_label; });
}

void FetchTokens::forget_expired(Clock::time_point now) {
  std::erase_if(kept_, [&](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace pelmoranth::shell
