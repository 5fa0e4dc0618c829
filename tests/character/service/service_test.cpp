// The service over a scripted web client: construction, adopting a draft, the draft operations'
// requests and their order, the status record, and the import workflow with its faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/character_commands.hpp"
#include "service_fixture.hpp"
#include "support/engine/page_events.hpp"
#include "support/packages/jpeg_writer.hpp"

namespace pelmoranth::character::service {
namespace {

using namespace test_support::character_service;

namespace fs = std::filesystem;
using enum CharacterErrorKind;
using Calls = std::vector<std::string>;

// import-completions.json owing one confirmation.
std::string owed_store_text(std::string_view id, const std::string& installation_id) {
  // Compact JSON without a final line feed, because the tests compare the file byte for byte after
  // a start.
  return R"({"schemaVersion":1,"pending":[{"characterId":")" + std::string(id) +
         R"(","installationId":")" + installation_id + R"("}]})";
}

// Builds the same "operation id" text that FakeApi logs, so the expected lists can be compared
// directly.
std::string call(std::string_view operation, std::string_view id = draft_id) {
  return std::string(operation) + " " + std::string(id);
}

records::CharacterGenerationInput text_input(std::string prompt = "a brave hero") {
  return {std::move(prompt), std::nullopt, std::nullopt, true};
}

records::CharacterGenerationInput jpeg_input() {
  return {"a brave hero", packages::write_jpeg(40, 30), "image/jpeg", true};
}

// The base class is built first, so the library and runtime are there when service_ is
// initialized, and api_ must stay declared before service_, which receives it. A test can then
// change the scripts through api_ while the service holds the same client.
class ServiceTest : public ServiceFixture {
 protected:
  std::shared_ptr<FakeApi> api_ = std::make_shared<FakeApi>();
  std::shared_ptr<CharacterService> service_ = service_with(api_);

  std::vector<records::PendingDraftSummary> pending() {
    return run(service_->pending_drafts_copy());
  }
  std::vector<records::ImportCompletion> owed() { return run(service_->import_completions_copy()); }
  bool installed(std::string_view id) const {
    const auto view = library_->snapshot_library();
    return std::ranges::any_of(view.characters, [&](const auto& c) { return c.id == id; });
  }
  // Throws if the staging folder itself is missing, so an empty result means that the folder
  // exists and holds nothing.
  std::vector<fs::path> staging_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(characters_dir() / ".import-staging"))
      files.push_back(entry.path());
    return files;
  }
  // Both halves must name the same character: the status starts the import, and a package for
  // another id is refused. The single status repeats, so later refreshes see a ready draft as
  // well.
  void make_ready(std::string_view id = draft_id) {
    api_->statuses = {status_of(id, "ready", true)};
    api_->package = packages::make_package(64, std::string(id)).build();
  }
};

// The import lock is taken in the service alone, so none of the parts that change drafts may be
// reached past it.
template <class Service>
concept HandsOutAPart = requires(Service& service) { service.ledger(); } ||
                        requires(Service& service) { service.drafts(); } ||
                        requires(Service& service) { service.imports(); };
// A part that is absent or private makes its requires expression false, so the build breaks as
// soon as one of the three becomes callable from outside.
static_assert(!HandsOutAPart<CharacterService>);

TEST_F(ServiceTest, AFirstStartCreatesTheFoldersAndStartsEmpty) {
  EXPECT_TRUE(fs::is_directory(characters_dir() / ".import-staging"));
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(owed().empty());
  const auto snapshot = run(service_->build_character_snapshot());
  EXPECT_TRUE(snapshot.vault_available);
  EXPECT_FALSE(snapshot.warning.has_value());
  EXPECT_EQ(snapshot.selected_character_id, library_->snapshot_library().selected_character_id);
}

// The two lists survive a restart differently. Pending drafts are emptied on disk as well as in
// memory, though the secret store still holds the capability, while the owed confirmations are
// loaded and their file stays byte for byte the same.
TEST_F(ServiceTest, ARestartForgetsThePendingDraftsButNotTheOwedConfirmations) {
  adopt(*service_);
  const std::string owed_text = owed_store_text(other_draft_id, library_->installation_id());
  // Written behind the running service's back; the service started next is the one that reads it.
  packages::write_file(characters_dir() / "import-completions.json", owed_text);
  auto restarted = service_with(api_);
  EXPECT_TRUE(run(restarted->pending_drafts_copy()).empty());
  EXPECT_EQ(packages::read_text_file(characters_dir() / "pending-drafts.json"),
            R"({"schemaVersion":1,"pending":[]})");
  EXPECT_EQ(run(restarted->import_completions_copy()).size(), 1U);
  EXPECT_EQ(packages::read_text_file(characters_dir() / "import-completions.json"), owed_text);
}

TEST_F(ServiceTest, AStagingEntryThatIsNoRealFolderStopsTheStart) {
  fs::remove(characters_dir() / ".import-staging");
  packages::write_file(characters_dir() / ".import-staging", "file");
  EXPECT_EQ(make_service(api_).error(), Character);
  fs::remove(characters_dir() / ".import-staging");
  fs::create_directory(data_dir() / "elsewhere");
  fs::create_directory_symlink(data_dir() / "elsewhere", characters_dir() / ".import-staging");
  EXPECT_EQ(make_service(api_).error(), Character);
}

// The three refusals must leave no trace: had one of them listed the draft, the adoption that
// follows would fail with AlreadyPending. The expired capability ends on 1 January, four days
// before the virtual clock.
TEST_F(ServiceTest, AdoptingADraftStoresItsCapabilityAndListsItOnce) {
  EXPECT_EQ(run(service_->adopt_pending_draft("not-a-uuid", test_capability())).error(),
            DraftAdoptionError::InvalidId);
  EXPECT_EQ(
      run(service_->adopt_pending_draft(std::string(draft_id), crypto::secure_copy("bare token")))
          .error(),
      DraftAdoptionError::InvalidCapability);
  EXPECT_EQ(run(service_->adopt_pending_draft(std::string(draft_id),
                                              test_capability("2026-01-01T00:00:00Z")))
                .error(),
            DraftAdoptionError::Expired);
  adopt(*service_);
  const auto listed = pending();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].character_id, draft_id);
  EXPECT_EQ(listed[0].last_public_status, "draft");
  EXPECT_TRUE(secrets_->load_secret(draft_id, draft_capability_kind).has_value());
  EXPECT_EQ(run(service_->adopt_pending_draft(std::string(draft_id), test_capability())).error(),
            DraftAdoptionError::AlreadyPending);
}

TEST_F(ServiceTest, AnAdoptionWhoseListCannotBeSavedLeavesNothingBehind) {
  // The hook's counter has been running since the fixture was built, so calls + 1 picks the very
  // next counted step, and 0 switches the fault off again.
  hook_->fail_at = hook_->calls + 1;
  EXPECT_EQ(run(service_->adopt_pending_draft(std::string(draft_id), test_capability())).error(),
            DraftAdoptionError::Storage);
  hook_->fail_at = 0;
  EXPECT_TRUE(pending().empty());
  // The capability must not outlive the failed list entry, or the store would hold a secret for a
  // draft that nobody tracks.
  EXPECT_EQ(secrets_->load_secret(draft_id, draft_capability_kind).error(),
            SecretStoreError::NotFound);
}

// The inputs go first and announce the reference through expects_reference; the image follows, and
// the status is read last so that it reflects both. A reroll sends the image before the inputs.
TEST_F(ServiceTest, SubmitSendsTheInputsThenThePreparedReferenceAndRecordsTheStatus) {
  adopt(*service_);
  api_->statuses = {status_of(draft_id, "generatingBase")};
  const auto status = run(service_->submit_inputs(std::string(draft_id), jpeg_input()));
  ASSERT_TRUE(status);
  EXPECT_EQ(api_->calls, (Calls{call("update"), call("upload"), call("status")}));
  ASSERT_EQ(api_->updates.size(), 1U);
  EXPECT_TRUE(api_->updates[0].expects_reference);
  const auto entry = pending().at(0);
  EXPECT_EQ(entry.last_public_status, "generatingBase");
  // The virtual clock stands on a whole second plus 123456789 ns.
  EXPECT_EQ(entry.last_checked_at, "2026-01-05T00:00:00.123Z");
}

// A first submission has no earlier reference to remove, so a missing image sends no delete,
// unlike a reroll with input.
TEST_F(ServiceTest, SubmitWithoutAReferenceNeitherUploadsNorDeletes) {
  adopt(*service_);
  ASSERT_TRUE(run(service_->submit_inputs(std::string(draft_id), text_input())));
  EXPECT_EQ(api_->calls, (Calls{call("update"), call("status")}));
  EXPECT_FALSE(api_->updates.at(0).expects_reference);
}

// A reroll with an image uploads it, then updates. One with input but no image updates, then
// deletes the reference of the earlier round. Without input it leaves both alone and only asks for
// the reroll.
TEST_F(ServiceTest, RerollUploadsFirstDeletesAReferenceThatIsGoneAndCanGoWithoutInput) {
  adopt(*service_);
  ASSERT_TRUE(run(service_->request_reroll(std::string(draft_id), jpeg_input())));
  EXPECT_EQ(api_->calls, (Calls{call("upload"), call("update"), call("reroll"), call("status")}));
  api_->calls.clear();
  ASSERT_TRUE(run(service_->request_reroll(std::string(draft_id), text_input())));
  EXPECT_EQ(api_->calls, (Calls{call("update"), call("delete"), call("reroll"), call("status")}));
  api_->calls.clear();
  ASSERT_TRUE(run(service_->request_reroll(std::string(draft_id), std::nullopt)));
  EXPECT_EQ(api_->calls, (Calls{call("reroll"), call("status")}));
}

// Validation means that the id is malformed. The upper-case and braced forms get past that check
// but match no pending draft, because ids are compared exactly as stored, and so they end in
// Character.
TEST_F(ServiceTest, RefusedArgumentsAndUnknownDraftsSendNothing) {
  adopt(*service_);
  const std::string upper = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F";
  EXPECT_EQ(run(service_->submit_inputs("not-a-uuid", text_input())).error(), Validation);
  EXPECT_EQ(run(service_->submit_inputs(std::string(draft_id), text_input(std::string(601, 'x'))))
                .error(),
            InvalidPrompt);
  EXPECT_EQ(run(service_->submit_inputs(upper, text_input())).error(), Character);
  EXPECT_EQ(run(service_->select_candidate(std::string(draft_id), "candidate")).error(),
            Validation);
  EXPECT_EQ(run(service_->request_reroll("{" + std::string(draft_id) + "}", std::nullopt)).error(),
            Character);
  // Checked once at the end, so a request sent by one of the five refused calls would show up
  // here.
  EXPECT_TRUE(api_->calls.empty());
}

// A Rejected selection may mean that a choice was already made, so the service reads the status
// and succeeds if a candidate is set, even candidate_b when candidate_a was asked for.
TEST_F(ServiceTest, ARefusedSelectionSucceedsOnlyWhenTheDraftHasAChoice) {
  adopt(*service_);
  api_->script("select", {std::unexpected(Api::Rejected)});
  auto chosen = status_of(draft_id, "generatingAnimations");
  chosen.selected_candidate_id = std::string(candidate_b);
  api_->statuses = {chosen};
  const auto selected =
      run(service_->select_candidate(std::string(draft_id), std::string(candidate_a)));
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->selected_candidate_id, candidate_b);
  EXPECT_EQ(pending().at(0).last_public_status, "generatingAnimations");
  api_->statuses = {status_of(draft_id, "awaitingSelection")};
  EXPECT_EQ(
      run(service_->select_candidate(std::string(draft_id), std::string(candidate_a))).error(),
      Character);
  // The status read after the refusal was "awaitingSelection" without a choice; the call failed,
  // so that status was not saved and the earlier one stands.
  EXPECT_EQ(pending().at(0).last_public_status, "generatingAnimations");
  // InputsLocked reaches the caller as itself, whereas a Rejected selection without a choice turns
  // into Character.
  api_->script("select", {std::unexpected(Api::InputsLocked)});
  EXPECT_EQ(
      run(service_->select_candidate(std::string(draft_id), std::string(candidate_a))).error(),
      InputsLocked);
}

// Whole entries are compared, so the time of the last check must stay unchanged too. In both
// halves the inputs have already been sent, and the failure comes from reading or saving the
// status.
TEST_F(ServiceTest, AFailedStatusReadOrSaveKeepsThePendingEntry) {
  adopt(*service_);
  const auto before = pending();
  api_->statuses = {std::unexpected(Api::Network)};
  EXPECT_EQ(run(service_->submit_inputs(std::string(draft_id), text_input())).error(), Network);
  EXPECT_EQ(pending(), before);
  api_->statuses = {status_of(draft_id, "generatingBase")};
  hook_->fail_at = hook_->calls + 1;
  EXPECT_EQ(run(service_->submit_inputs(std::string(draft_id), text_input())).error(), Character);
  hook_->fail_at = 0;
  EXPECT_EQ(pending(), before);
}

TEST_F(ServiceTest, ADraftWithoutItsCapabilityCannotBeWorkedOn) {
  adopt(*service_);
  // Removes the secret behind the service's back: the draft is still listed, but with no token to
  // send the call must stop at Vault before its first request.
  ASSERT_TRUE(secrets_->delete_secret(draft_id, draft_capability_kind));
  EXPECT_EQ(run(service_->submit_inputs(std::string(draft_id), text_input())).error(), Vault);
  EXPECT_TRUE(api_->calls.empty());
}

// Follows one import from start to end. The confirmation comes last, and afterwards the pending
// entry, the owed entry, the capability and the staged file must all be gone, while the character
// is installed and selected.
TEST_F(ServiceTest, AReadyDraftIsDownloadedInstalledSelectedConfirmedAndForgotten) {
  adopt(*service_);
  make_ready();
  const auto status = run(service_->refresh_draft_status(std::string(draft_id)));
  ASSERT_TRUE(status) << static_cast<int>(status.error());
  EXPECT_EQ(status->status, "ready");
  EXPECT_EQ(api_->calls,
            (Calls{call("status"), call("authorize"), call("download"), call("complete")}));
  EXPECT_TRUE(installed(draft_id));
  EXPECT_EQ(library_->snapshot_library().selected_character_id, draft_id);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(owed().empty());
  EXPECT_EQ(secrets_->load_secret(draft_id, draft_capability_kind).error(),
            SecretStoreError::NotFound);
  EXPECT_TRUE(staging_files().empty());
  // No longer pending: the installed character answers without a request.
  api_->calls.clear();
  // The second answer is built from the library alone, with its install time as the update time.
  // An id that is neither pending nor installed gives Character, and one that is no UUID gives
  // Validation.
  const auto again = run(service_->refresh_draft_status(std::string(draft_id)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message, "Character imported and ready to use.");
  EXPECT_TRUE(again->candidates.empty());
  EXPECT_FALSE(again->reroll_available);
  EXPECT_EQ(again->updated_at, library_->snapshot_library().characters.at(0).installed_at);
  EXPECT_TRUE(api_->calls.empty());
  EXPECT_EQ(run(service_->refresh_draft_status(std::string(other_draft_id))).error(), Character);
  EXPECT_EQ(run(service_->refresh_draft_status("draft")).error(), Validation);
}

TEST_F(ServiceTest, OnlyAReadyFlagTogetherWithTheReadyStatusImports) {
  adopt(*service_);
  // Each status meets just one of the two conditions, so neither refresh may go on to authorize a
  // download.
  for (const auto& status :
       {status_of(draft_id, "packaging", true), status_of(draft_id, "ready", false)}) {
    api_->statuses = {status};
    ASSERT_TRUE(run(service_->refresh_draft_status(std::string(draft_id))));
  }
  EXPECT_EQ(api_->calls, (Calls{call("status"), call("status")}));
  // The text "ready" is saved even though no import ran, so the saved status alone does not prove
  // that a package was installed.
  EXPECT_EQ(pending().at(0).last_public_status, "ready");
}

TEST_F(ServiceTest, APackageForAnotherCharacterInstallsNothingAndLeavesNoFile) {
  adopt(*service_);
  make_ready();
  // The package is properly signed but carries another id, so the signature alone must not be
  // enough to install it.
  api_->package = packages::make_package(64, std::string(other_draft_id)).build();
  EXPECT_EQ(run(service_->refresh_draft_status(std::string(draft_id))).error(), Package);
  EXPECT_FALSE(installed(other_draft_id));
  EXPECT_FALSE(installed(draft_id));
  EXPECT_TRUE(staging_files().empty());
  EXPECT_TRUE(owed().empty());
  // The failed import left the draft pending, so it can be tried again; this time the package is
  // empty and the staged file must go as well.
  api_->package = {};
  EXPECT_EQ(run(service_->refresh_draft_status(std::string(draft_id))).error(), Package);
  EXPECT_TRUE(staging_files().empty());
}

TEST_F(ServiceTest, AnUnconfirmedImportIsConfirmedLaterWithoutASecondDownload) {
  adopt(*service_);
  make_ready();
  // The first confirmation fails and the next succeeds, which leaves the character installed with
  // one confirmation still owed.
  api_->script("complete", {std::unexpected(Api::Network), {}});
  EXPECT_EQ(run(service_->refresh_draft_status(std::string(draft_id))).error(), Network);
  EXPECT_TRUE(installed(draft_id));
  ASSERT_EQ(owed().size(), 1U);
  EXPECT_EQ(owed()[0].installation_id, library_->installation_id());
  api_->calls.clear();
  ASSERT_TRUE(run(service_->refresh_draft_status(std::string(draft_id))));
  // The owed entry shows that the package is already installed, so the second refresh goes from
  // the status straight to the confirmation, without authorizing or downloading again.
  EXPECT_EQ(api_->calls, (Calls{call("status"), call("complete")}));
  EXPECT_TRUE(owed().empty());
  EXPECT_TRUE(pending().empty());
}

TEST_F(ServiceTest, ARejectedConfirmationFailsTheImportButFinishesAResume) {
  adopt(*service_);
  make_ready();
  // This single answer repeats, so the import and the resume meet the same refusal. The import
  // reports it and keeps the entry, while the resume takes it as final and clears both lists;
  // otherwise the entry would be retried at every start.
  api_->script("complete", {std::unexpected(Api::Rejected)});
  EXPECT_EQ(run(service_->refresh_draft_status(std::string(draft_id))).error(), Character);
  ASSERT_EQ(owed().size(), 1U);
  ASSERT_TRUE(run(service_->resume_owed_imports()));
  EXPECT_TRUE(owed().empty());
  EXPECT_TRUE(pending().empty());
}

// A confirmation is sent only for a character that is installed and an entry that carries this
// library's own installation id. The first half breaks the former, the second half the latter, and
// both times the entry must be kept.
TEST_F(ServiceTest, AResumeForAnUninstalledCharacterOrAnotherInstallationFails) {
  const std::string uninstalled = owed_store_text(draft_id, library_->installation_id());
  packages::write_file(characters_dir() / "import-completions.json", uninstalled);
  service_ = service_with(api_);
  EXPECT_EQ(run(service_->resume_owed_imports()).error(), Character);
  EXPECT_EQ(owed().size(), 1U);
  EXPECT_EQ(packages::read_text_file(characters_dir() / "import-completions.json"), uninstalled);
  fs::remove(characters_dir() / "import-completions.json");
  service_ = service_with(api_);
  adopt(*service_);
  make_ready();
  api_->script("complete", {std::unexpected(Api::Network)});
  (void)run(service_->refresh_draft_status(std::string(draft_id)));
  ASSERT_TRUE(installed(draft_id));
  // The character is really installed by now, so the foreign installation id is the one thing
  // wrong; a draft's UUID serves as an id that differs from the library's own.
  packages::write_file(characters_dir() / "import-completions.json",
                       owed_store_text(draft_id, std::string(other_draft_id)));
  service_ = service_with(api_);
  // Cleared so that the check below proves the resume sent no confirmation at all.
  api_->calls.clear();
  EXPECT_EQ(run(service_->resume_owed_imports()).error(), Character);
  EXPECT_TRUE(api_->calls.empty());
  EXPECT_EQ(owed().size(), 1U);
}

// A fault at each write of the import's store changes stands for a crash there: nothing is undone.
// The next start (a new service with an empty secret store) settles the files, and the pass over
// the owed confirmations that follows every start finishes the import with nothing lost.
TEST_F(ServiceTest, ACrashAtAnyStoreWriteOfTheImportIsFinishedByTheNextStart) {
  adopt(*service_);
  // Saving the status over the existing list takes this many writes; the import starts with it.
  const int before_record = hook_->calls;
  ASSERT_TRUE(run(service_->record_draft_status(status_of(draft_id, "generatingBase"))));
  const int status_writes = hook_->calls - before_record;
  make_ready();
  const int before_import = hook_->calls;
  ASSERT_TRUE(run(service_->refresh_draft_status(std::string(draft_id))));
  // A faultless run counts the writes, so the loop below covers a store write that is added to the
  // import later without a number to update here.
  const int store_writes = hook_->calls - before_import;
  for (int fault = 1; fault <= store_writes; ++fault) {
    // Folder, library and client are new for each fault, so no state leaks from one round into the
    // next. Only the hook is shared, and its counter is reset below.
    packages::TempDir fresh;
    auto library = *library::open_character_library(fresh.path(), {});
    auto api = std::make_shared<FakeApi>();
    auto start = [&](std::shared_ptr<SecretStore> secrets) {
      return new_character_service(fresh.path(), api, std::move(secrets), library,
                                   std::make_shared<TestKeyVerifier>(),
                                   ServiceEnvironment{runtime_, runtime_->clock(), hook_});
    };
    auto crashed = *start(std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(run(crashed->adopt_pending_draft(std::string(draft_id), test_capability())));
    api->statuses = {status_of(draft_id, "ready", true)};
    api->package = packages::make_package(64, std::string(draft_id)).build();
    // Reset after the adoption, whose own writes would otherwise shift the numbering; fault 1 is
    // then the first write of the refresh, as it was measured above.
    hook_->calls = 0;
    hook_->fail_at = fault;
    EXPECT_FALSE(run(crashed->refresh_draft_status(std::string(draft_id)))) << fault;
    // Must be off before the restart, since the start writes through the same hook.
    hook_->fail_at = 0;

    // The capability is lost with the old secret store, so the resume has to succeed without it.
    auto restarted = start(std::make_shared<MemorySecretStore>());
    ASSERT_TRUE(restarted) << fault;
    EXPECT_TRUE(run((*restarted)->resume_owed_imports())) << fault;
    EXPECT_TRUE(run((*restarted)->import_completions_copy()).empty()) << fault;
    EXPECT_TRUE(run((*restarted)->pending_drafts_copy()).empty()) << fault;
    const auto view = library->snapshot_library();
    const bool installed_now =
        std::ranges::any_of(view.characters, [](const auto& c) { return c.id == draft_id; });
    // If saving the status took 3 writes, faults 1 to 3 would stop the refresh before the import,
    // leaving nothing installed. From fault 4 on, the character must be in the library.
    EXPECT_EQ(installed_now, fault > status_writes) << fault;
    // These names belong to a file replacement cut off halfway; the start has to settle them,
    // whichever step the fault hit.
    for (const char* leftover : {"import-completions.json.next", "import-completions.json.backup",
                                 "pending-drafts.json.next", "pending-drafts.json.backup"}) {
      EXPECT_FALSE(fs::exists(fresh.path() / "characters" / leftover)) << fault << " " << leftover;
    }
  }
}

// Selecting the current character again succeeds but sends no event, and a failed selection sends
// none either; only a real change does.
TEST_F(ServiceTest, SelectingAnInstalledCharacterTellsThePagesOnlyWhenTheSelectionChanged) {
  test_support::engine::RecordingEmitter events;
  const std::string current = library_->snapshot_library().selected_character_id;
  ASSERT_TRUE(run(commands::select_installed_character(events, service_, current)));
  EXPECT_TRUE(events.events().empty());
  const auto unknown = run(commands::select_installed_character(events, service_, "nobody"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "character");
  EXPECT_TRUE(events.events().empty());
  // Takes whichever of the two ids is not selected, so the selection changes no matter which one
  // the library starts with.
  const std::string other =
      current == "pelmoranth-athlete-two" ? "pelmoranth-athlete-one" : "pelmoranth-athlete-two";
  ASSERT_TRUE(run(commands::select_installed_character(events, service_, other)));
  ASSERT_EQ(events.events().size(), 1U);
  EXPECT_EQ(events.events()[0].event, "character-library-changed");
}

// The library event comes first, so a page that reacts to the state event can already find the new
// character.
TEST_F(ServiceTest, ARefreshThatImportsTellsThePagesOfBothChangesLibraryFirst) {
  test_support::engine::RecordingEmitter events;
  adopt(*service_);
  make_ready();
  ASSERT_TRUE(run(commands::refresh_character_status(events, service_, std::string(draft_id))));
  // A copy of the events, so the failing refresh further down cannot alter what is checked here.
  const auto emitted = events.events();
  ASSERT_EQ(emitted.size(), 2U);
  EXPECT_EQ(emitted[0].event, "character-library-changed");
  EXPECT_EQ(emitted[1].event, "character-state-changed");
  api_->statuses = {std::unexpected(Api::Network)};
  // The first draft was forgotten by its import and would be answered without a request, so a
  // second one is needed to meet the network error.
  adopt(*service_, other_draft_id);
  const auto failed =
      run(commands::refresh_character_status(events, service_, std::string(other_draft_id)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "network");
}

}  // namespace
}  // namespace pelmoranth::character::service
