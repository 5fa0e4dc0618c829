/*
 * Looks up, stores and drops image strings by draft and candidate, each operation holding the one
 * mutex from start to end. What find returns is a copy, so a later eviction cannot affect it.
 */
#include "candidate_cache.hpp"

namespace pelmoranth::character::client {

std::optional<std::string> CandidateImageCache::find(std::string_view character_id,
                                                     std::string_view candidate_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = images_.find(Key(character_id, candidate_id));
  if (found == images_.end()) return std::nullopt;
  return found->second;
}

void CandidateImageCache::insert(std::string_view character_id, std::string_view candidate_id,
                                 std::string data_url) {
  const std::lock_guard lock(mutex_);
  // With eight entries held, a ninth key is erased at once if it sorts first, however new it is.
  images_.insert_or_assign(Key(character_id, candidate_id), std::move(data_url));
  while (images_.size() > capacity) images_.erase(images_.begin());
}

void CandidateImageCache::forget_draft(std::string_view character_id) {
  const std::lock_guard lock(mutex_);
  std::erase_if(images_,
                [character_id](const auto& entry) { return entry.first.first == character_id; });
}

}  // namespace pelmoranth::character::client
