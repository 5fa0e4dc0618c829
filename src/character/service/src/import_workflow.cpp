/*
 * Brings a character the server reports as ready into the local library, then confirms the import
 * and clears the draft's bookkeeping. A refresh fetches the draft's status and, once it is ready,
 * authorises, downloads, verifies and installs the package. The ledger ties the steps together: an
 * owed completion is written after the install and removed as the last step, so an import that
 * stops in between can be taken up again. Resuming works from that entry and needs no second
 * download.
 */
#include "character/service/import_workflow.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "client_requests.hpp"

namespace pelmoranth::character::service {

using enum CharacterErrorKind;
using records::CharacterStatus;

ImportWorkflow::ImportWorkflow(std::shared_ptr<const client::CharacterApiClient> client,
                               std::shared_ptr<library::CharacterLibrary> library,
                               std::shared_ptr<const library::PackageVerifier> verifier,
                               DraftLedger& ledger, std::filesystem::path staging_dir)
    : client_(std::move(client)),
      library_(std::move(library)),
      verifier_(std::move(verifier)),
      ledger_(ledger),
      staging_dir_(std::move(staging_dir)) {}

runtime::Task<CharacterResult<>> ImportWorkflow::resume_owed_imports() {
  CharacterResult<> outcome;
  // Walks a copy because each finished entry is removed from the ledger on the way. One failed
  // entry does not stop the rest; the caller gets the first error.
  for (auto& entry : co_await ledger_.import_completions_copy()) {
    const auto resumed = co_await resume_import_completion(std::move(entry));
    if (!resumed && outcome) outcome = std::unexpected(resumed.error());
  }
  co_return outcome;
}

runtime::Task<CharacterResult<CharacterStatus>> ImportWorkflow::refresh_draft_status(
    std::string_view id) {
  if (!is_uuid_text(id)) co_return std::unexpected(Validation);
  const bool listed = co_await ledger_.has_pending_draft(id);
  // A draft that is no longer listed may already have been imported, so the library answers for it
  // without a network call.
  if (!listed) {
    auto ready = ready_status_for_installed_character(id);
    if (!ready) co_return std::unexpected(Character);
    co_return std::move(*ready);
  }
  const auto token = co_await ledger_.require_draft_capability(id);
  if (!token) co_return std::unexpected(token.error());
  auto status = co_await fetch_and_record_status(*client_, ledger_, id, *token);
  if (!status) co_return status;
  // The import starts only when the flag and the text agree; any other status goes back to the
  // caller unchanged.
  if (!status->ready || status->status != "ready") co_return status;

  // An installed character whose draft is still listed has only closing steps left, so nothing is
  // downloaded again. With an owed entry the confirmation is resumed; without one just the ledger
  // is cleared.
  if (is_installed(id)) {
    auto owed = co_await ledger_.owed_completion(id);
    auto finished =
        owed ? co_await resume_import_completion(std::move(*owed)) : co_await finalize_import(id);
    if (!finished) co_return std::unexpected(finished.error());
    co_return status;
  }

  const std::string& installation_id = library_->installation_id();
  auto authorization = mapped(
      co_await client_->authorize_package_download(id, crypto::view_of(*token), installation_id));
  if (!authorization) co_return std::unexpected(authorization.error());
  auto character = co_await download_and_install_package(*authorization, id);
  if (!character) co_return std::unexpected(character.error());
  // Must come before the confirmation: if that call fails or the process stops, this entry is what
  // resume_owed_imports finds later.
  auto owed = co_await ledger_.record_owed_completion(id, installation_id);
  if (!owed) co_return std::unexpected(owed.error());
  auto confirmed = mapped(
      co_await client_->complete_package_import(id, crypto::view_of(*token), installation_id));
  if (!confirmed) {
    co_return std::unexpected(confirmed.error());
  }
  auto finished = co_await finalize_import(id);
  if (!finished) co_return std::unexpected(finished.error());
  co_return status;
}

bool ImportWorkflow::is_installed(std::string_view id) const {
  const auto installed = library_->snapshot_library().characters;
  return std::ranges::any_of(installed, [&](const auto& c) { return c.id == id; });
}

std::optional<CharacterStatus> ImportWorkflow::ready_status_for_installed_character(
    std::string_view id) const {
  const auto installed = library_->snapshot_library().characters;
  const auto found = std::ranges::find_if(installed, [&](const auto& c) { return c.id == id; });
  if (found == installed.end()) return std::nullopt;
  CharacterStatus status;
  status.character_id = std::string(id);
  status.status = "ready";
  status.message = "Character imported and ready to use.";
  status.ready = true;
  status.updated_at = found->installed_at;
  return status;
}

runtime::Task<CharacterResult<records::InstalledCharacter>>
ImportWorkflow::download_and_install_package(
    const records::DownloadAuthorizationWire& authorization, std::string_view id) {
  auto package = mapped(co_await client_->download_character_package(authorization, staging_dir_));
  if (!package) co_return std::unexpected(package.error());
  co_return verify_and_install_package(std::move(*package), {authorization.character_id, id});
}

CharacterResult<records::InstalledCharacter> ImportWorkflow::verify_and_install_package(
    client::DownloadedPackage package, std::initializer_list<std::string_view> expected_ids) {
  // Releasing `package` on every way out deletes the temporary file and closes it.
  struct stat info {};
  if (::fstat(package.descriptor(), &info) != 0) return std::unexpected(Package);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // An empty, oversized or non-regular file is turned away here, before the verifier has to parse
  // it.
  if (!S_ISREG(info.st_mode) || size == 0 || size > library::package_size_cap)
    return std::unexpected(Package);
  auto bundle = verifier_->verify_package_file(package.path());
  if (!bundle) return std::unexpected(Package);
  // The manifest must match both the id in the authorisation and the id the caller asked for, so a
  // package for another character stops before the library changes.
  for (const std::string_view expected : expected_ids) {
    if (bundle->manifest.character_id != expected) return std::unexpected(Package);
  }
  auto installed = library_->install_verified_bundle(std::move(*bundle));
  if (!installed) return std::unexpected(Character);
  if (!library_->select_installed_character_in_library(installed->id))
    return std::unexpected(Character);
  return std::move(*installed);
}

// The owed confirmation goes last: a stop before it leaves the entry for a later resume.
runtime::Task<CharacterResult<>> ImportWorkflow::finalize_import(std::string_view id) {
  if (auto forgotten = co_await ledger_.forget_draft_capability(id); !forgotten)
    co_return std::unexpected(forgotten.error());
  if (auto removed = co_await ledger_.remove_pending_draft(id); !removed)
    co_return std::unexpected(removed.error());
  co_return co_await ledger_.remove_owed_completion(id);
}

runtime::Task<CharacterResult<>> ImportWorkflow::resume_import_completion(
    records::ImportCompletion entry) {
  // An entry counts only for the installation that recorded it, and only while the character is in
  // the library.
  if (!is_installed(entry.character_id) || library_->installation_id() != entry.installation_id)
    co_return std::unexpected(Character);
  const bool still_pending = co_await ledger_.has_pending_draft(entry.character_id);
  // finalize_import drops the draft before the owed entry, so an entry without a draft needs no
  // new confirmation, just the rest of the cleanup.
  if (!still_pending) co_return co_await finalize_import(entry.character_id);
  auto token = co_await ledger_.load_draft_capability(entry.character_id);
  if (!token) co_return std::unexpected(token.error());
  // Without a stored token there is nothing to confirm with, which is also the state left when
  // finalize_import stops right after forgetting it.
  if (*token) {
    const auto confirmed = co_await client_->complete_package_import(
        entry.character_id, crypto::view_of(**token), entry.installation_id);
    token->reset();
    // A rejection counts as final and the cleanup goes on; after another error the draft and the
    // entry stay for a later pass.
    if (!confirmed && confirmed.error() != records::CharacterApiErrorKind::Rejected) {
      co_return std::unexpected(map_api_error_kind(confirmed.error()));
    }
  }
  co_return co_await finalize_import(entry.character_id);
}

}  // namespace pelmoranth::character::service
