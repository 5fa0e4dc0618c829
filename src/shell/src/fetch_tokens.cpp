/*
 * Cuts a long text into slices that share one string, and hands out a random one-time token for
 * each. Keeping a text first makes room under its window's byte cap by dropping that window's
 * oldest texts. Taking a token checks the deadline, then the asking document, then whether the
 * text was dropped, and a successful take erases the entry. Closing a window or sweeping by
 * deadline clears what was never taken.
 */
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
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx.
  return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// Where the slice that starts at `offset` ends: a slice never splits a character.
std::size_t slice_end(std::string_view text, std::size_t offset) {
  // If the cut falls on the second byte of a three-byte character, the end moves two bytes on, so
  // a slice may slightly exceed fetch_slice_length.
  auto end = std::min(text.size(), offset + fetch_slice_length);
  while (end < text.size() && continues_a_character(text[end])) ++end;
  return end;
}

}  // namespace

std::vector<std::string> FetchTokens::keep(std::shared_ptr<const std::string> text,
                                           const PageDocument& document, Clock::time_point now) {
  make_room(document.window_label, text->size());
  const auto order = next_order_++;
  std::vector<std::string> tokens;
  std::size_t offset = 0;
  // Runs at least once, so an empty text still gets one token, for an empty slice.
  do {
    const auto end = slice_end(*text, offset);
    auto token = fresh_token();
    kept_.insert_or_assign(
        token, Kept{.slice = TextSlice{.text = text, .offset = offset, .length = end - offset},
                    .document = document,
                    .expires = now + fetch_token_lifetime,
                    .order = order});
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
  // The entry stays, so the document it was kept for can still take it.
  if (found->second.document != asker)
    return std::unexpected(std::string("what waits at this address is for another page"));
  // A null text marks an entry that make_room emptied; it was left in the table so that this take
  // can tell the page why.
  if (found->second.slice.text == nullptr) {
    kept_.erase(found);
    return std::unexpected(
        "the text that waited at this address was dropped: the page left more "
        "than " +
        std::to_string(fetch_bytes_per_window_cap / (std::size_t{1024} * 1024)) +
        " MiB of long texts unfetched");
  }
  auto slice = std::move(found->second.slice);
  kept_.erase(found);
  return slice;
}

void FetchTokens::make_room(std::string_view window_label, std::size_t bytes) {
  // The window's texts that are still kept, oldest first, each counted once for all its slices.
  std::map<std::uint64_t, std::shared_ptr<const std::string>> texts;
  std::size_t held = 0;
  for (const auto& [token, kept] : kept_) {
    if (kept.document.window_label == window_label && kept.slice.text != nullptr &&
        texts.emplace(kept.order, kept.slice.text).second) {
      held += kept.slice.text->size();
    }
  }
  for (const auto& [order, text] : texts) {
    // With a cap of 100, 90 held and 30 arriving, dropping an oldest text of 40 leaves 50, and 80
    // fits. A text above the cap by itself empties all the others and is still kept.
    if (held + bytes <= fetch_bytes_per_window_cap) return;
    for (auto& [token, kept] : kept_) {
      if (kept.order == order) kept.slice = {};
    }
    held -= text->size();
  }
}

void FetchTokens::forget_window(std::string_view window_label) {
  std::erase_if(
      kept_, [&](const auto& entry) { return entry.second.document.window_label == window_label; });
}

bool FetchTokens::forget_expired(Clock::time_point now) {
  return std::erase_if(kept_, [&](const auto& entry) { return entry.second.expires <= now; }) > 0;
}

}  // namespace pelmoranth::shell
