// How a ready draft becomes an installed character: refresh its status and, when the web service
// reports its package ready, download, verify, install and select it, record the confirmation owed,
// confirm it and forget the draft. A refresh of a character installed before answers without a
// request, and confirmations that an earlier run left owed are finished here too. The service runs
// each entry under its import lock, requests included; the stores are touched only through the
// ledger's one-lock operations, the library only inside its own calls.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "character/client/client.hpp"
#include "character/library/library.hpp"
#include "character/library/package.hpp"
#include "character/service/draft_ledger.hpp"
#include "character/service/error_kind.hpp"
#include "records/character_views.hpp"
#include "runtime/runtime.hpp"

namespace pelmoranth::character::service {

class ImportWorkflow {
 public:
  ImportWorkflow(std::shared_ptr<const client::CharacterApiClient> client,
                 std::shared_ptr<library::CharacterLibrary> library,
                 std::shared_ptr<const library::PackageVerifier> verifier, DraftLedger& ledger,
                 std::filesystem::path staging_dir);

  // The draft's fresh status, after importing its package when it is ready.
  [[nodiscard]] runtime::Task<CharacterResult<records::CharacterStatus>> refresh_draft_status(
      std::string_view id);
  // Tries every owed confirmation in list order; fails with the kind of the first that failed.
  [[nodiscard]] runtime::Task<CharacterResult<>> resume_owed_imports();

 private:
  [[nodiscard]] std::optional<records::CharacterStatus> ready_status_for_installed_character(
      std::string_view id) const;
  [[nodiscard]] bool is_installed(std::string_view id) const;
  [[nodiscard]] runtime::Task<CharacterResult<records::InstalledCharacter>>
  download_and_install_package(const records::DownloadAuthorizationWire& authorization,
                               std::string_view id);
  [[nodiscard]] CharacterResult<records::InstalledCharacter> verify_and_install_package(
      client::DownloadedPackage package, std::initializer_list<std::string_view> expected_ids);
  [[nodiscard]] runtime::Task<CharacterResult<>> finalize_import(std::string_view id);
  [[nodiscard]] runtime::Task<CharacterResult<>> resume_import_completion(
      records::ImportCompletion entry);

  std::shared_ptr<const client::CharacterApiClient> client_;
  std::shared_ptr<library::CharacterLibrary> library_;
  std::shared_ptr<const library::PackageVerifier> verifier_;
  DraftLedger& ledger_;
  std::filesystem::path staging_dir_;
};

}  // namespace pelmoranth::character::service
