// Texts too large to hand a page inside a message (an answer, an event's payload), each kept
// under a fresh unguessable token until the one document it was made for fetches it over the
// application's scheme. Owns no window and no GLib object; main thread only, so it takes no lock.
// Must never serve a token twice, to another window or to another document of the same window,
// nor after its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelmoranth::shell {

// A window's document: its label and how many documents it had committed by then.
struct PageDocument {
  std::string window_label;
  std::uint64_t number = 0;

  bool operator==(const PageDocument&) const = default;
};

// The page fetches as soon as the message naming the token arrives, so only a page that went
// away without a new document, or a stalled web process, leaves a token this old.
inline constexpr std::chrono::seconds fetch_token_lifetime{30};

// 32 random bytes in hexadecimal.
inline constexpr std::size_t fetch_token_length = 64;

// A long text is kept as slices of at most this many bytes, each under its own token: WebKit
// gathers what it reads of one response in a buffer that grows by copying, so the longest copy
// on the main thread stays as short as a slice.
inline constexpr std::size_t fetch_slice_length = std::size_t{512} * 1024;

// What one window's page may leave unfetched. Beyond it the oldest texts are dropped, so that a
// page that never fetches holds no more of the program's memory than this; a page that fetches
// what it is sent never comes near it (the longest text the pages get is a few tens of MiB).
inline constexpr std::size_t fetch_bytes_per_window_cap = std::size_t{128} * 1024 * 1024;

// A part of a kept text, cut where a UTF-8 character starts.
struct TextSlice {
  std::shared_ptr<const std::string> text;
  std::size_t offset = 0;
  std::size_t length = 0;

  std::string_view view() const { return std::string_view(*text).substr(offset, length); }
};

class FetchTokens {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps `text` for `document` until `now` + fetch_token_lifetime; answers the tokens of its
  // slices in order. Drops the window's oldest texts while it would hold more than
  // fetch_bytes_per_window_cap; the newest text is always kept.
  std::vector<std::string> keep(std::shared_ptr<const std::string> text,
                                const PageDocument& document, Clock::time_point now);

  // Hands over the slice kept under `token` and forgets it, when it was kept for `asker` and
  // has not expired. A refusal leaves another document's token waiting for its own page.
  std::expected<TextSlice, std::string> take(std::string_view token, const PageDocument& asker,
                                             Clock::time_point now);

  // The window's page was replaced or the window closed: its texts will never be fetched.
  void forget_window(std::string_view window_label);
  // Answers whether it forgot any text.
  bool forget_expired(Clock::time_point now);
  std::size_t size() const { return kept_.size(); }

 private:
  struct Kept {
    TextSlice slice;  // no text once dropped for room: its token then says so until its deadline
    PageDocument document;
    Clock::time_point expires;
    std::uint64_t order = 0;  // when its text was kept
  };

  void make_room(std::string_view window_label, std::size_t bytes);

  std::map<std::string, Kept, std::less<>> kept_;
  std::uint64_t next_order_ = 0;
};

}  // namespace pelmoranth::shell
