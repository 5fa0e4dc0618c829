// The client's cache of candidate images as data: URLs, keyed by (characterId, candidateId) as
// the caller and the service wrote them. At most eight entries; the smallest key goes first. One
// plain mutex, held only for a single lookup, insertion or removal, never across a request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelmoranth::character::client {

class CandidateImageCache {
 public:
  static constexpr std::size_t capacity = 8;

  [[nodiscard]] std::optional<std::string> find(std::string_view character_id,
                                                std::string_view candidate_id) const;
  // Replaces an older value under the key, then trims to capacity (which may drop the new entry).
  void insert(std::string_view character_id, std::string_view candidate_id, std::string data_url);
  void forget_draft(std::string_view character_id);

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string, std::less<>> images_;
};

}  // namespace pelmoranth::character::client
