// The character library: the installed custom characters beside the two built-in ones, which one
// is selected, and the transactional install and selection.
// Owns the characters folder; every read and change runs under the library lock, taken after the
// character service's import lock and never held while waiting for anything but the disk.
// Must never trust a file without re-verifying it, follow a link, or leave the library half
// changed: a failed undo puts it into transaction recovery until the next start.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "character/library/errors.hpp"
#include "character/library/folder.hpp"
#include "character/library/package.hpp"
#include "records/character_views.hpp"
#include "records/library_files.hpp"

namespace pelmoranth::character::library {

inline constexpr std::string_view fallback_warning =
    "The selected custom character could not be loaded. Pelmoranth is using the built-in "
    "character.";

class CharacterLibrary {
  // Only open_character_library makes a library: it alone has repaired and validated the folder.
  struct OpenedKey {
    explicit OpenedKey() = default;
  };

 public:
  CharacterLibrary(OpenedKey, CharacterFolder folder, std::string installation_id,
                   records::CharacterLibraryStore store);

  [[nodiscard]] const std::filesystem::path& characters_dir() const { return folder_.root(); }
  [[nodiscard]] const std::string& installation_id() const { return installation_id_; }
  [[nodiscard]] bool transaction_recovery_required() const { return recovery_required_.load(); }

  // Never fails: a custom character that no longer loads is replaced by the default built-in one.
  [[nodiscard]] records::SelectedCharacterAnswer resolve_selected_character();
  [[nodiscard]] std::expected<std::vector<records::InstalledCharacterPreview>,
                              CharacterLibraryError>
  list_installed_character_previews() const;
  [[nodiscard]] records::CharacterLibraryStore snapshot_library() const;

  [[nodiscard]] std::expected<records::InstalledCharacter, CharacterLibraryError>
  install_verified_bundle(VerifiedBundle bundle);
  [[nodiscard]] std::expected<void, CharacterLibraryError> select_installed_character_in_library(
      std::string_view character_id);

 private:
  struct InstallFlags {
    bool backed_up = false;
    bool placed = false;
  };
  struct InstallFolders {
    std::string staging;
    std::string backup;
    std::string target;
  };

  [[nodiscard]] std::expected<void, CharacterLibraryError> commit_library_store(
      const records::CharacterLibraryStore& store);
  [[nodiscard]] std::expected<records::InstalledCharacter, CharacterLibraryError> commit_install(
      const VerifiedBundle& bundle, const std::string& manifest_text, const InstallFolders& folders,
      InstallFlags& flags);
  [[nodiscard]] std::expected<void, CharacterLibraryError> undo_install(
      const InstallFolders& folders, InstallFlags flags);
  [[nodiscard]] records::SelectedCharacterAnswer fall_back_to_default();
  void enter_recovery() { recovery_required_.store(true); }

  friend std::expected<std::shared_ptr<CharacterLibrary>, CharacterLibraryError>
  open_character_library(const std::filesystem::path& data_dir, std::shared_ptr<MutationHook> hook);

  CharacterFolder folder_;
  std::string installation_id_;
  mutable std::mutex mutex_;
  records::CharacterLibraryStore store_;
  std::atomic<bool> recovery_required_{false};
};

// Opens (and creates, repairs and validates) the library of the per-user data directory. The hook
// is the tests' seam into every change of the characters folder.
[[nodiscard]] std::expected<std::shared_ptr<CharacterLibrary>, CharacterLibraryError>
open_character_library(const std::filesystem::path& data_dir,
                       std::shared_ptr<MutationHook> hook = {});

[[nodiscard]] std::string png_data_url(std::span<const std::uint8_t> png);

}  // namespace pelmoranth::character::library
