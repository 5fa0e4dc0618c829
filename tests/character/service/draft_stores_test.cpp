// The two stores: their rules, the load's decision over the file and its ".next" and ".backup"
// leftovers, and the replacing save with a fault at each of its writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "character/service/draft_stores.hpp"
#include "support/packages/folder_faults.hpp"
#include "support/packages/package_builder.hpp"

namespace pelmoranth::character::service {
namespace {

namespace fs = std::filesystem;
namespace packages = pelmoranth::test_support::packages;

// Each file in the load test gets its own id, so the id in the loaded store tells which file it
// came from.
constexpr std::string_view id_x = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
constexpr std::string_view id_next = "0e4f7a52-1b2c-4d3e-8f90-a1b2c3d4e5f6";
constexpr std::string_view id_backup = "11111111-2222-4333-8444-555555555555";

records::PendingDraftStore store_with(std::string_view id, std::string status = "draft") {
  return {1, {{std::string(id), "2026-01-05T10:00:00Z", std::move(status), std::nullopt}}};
}

// Tests compare this text with the file byte for byte. The result is dereferenced unchecked, so it
// is meant for stores that can be written as JSON.
std::string json_of(const records::PendingDraftStore& store) {
  return *json::write_json(store);
}

class DraftStoresTest : public ::testing::Test {
 protected:
  void write(std::string_view name, std::string_view content) {
    packages::write_file(temp_.path() / name, content);
  }
  bool exists(std::string_view name) const {
    // symlink_status does not follow links, so a link with a missing target still counts as
    // present.
    return fs::exists(fs::symlink_status(temp_.path() / name));
  }
  std::optional<std::string> read(std::string_view name) const {
    return packages::read_text_file(temp_.path() / name);
  }

  packages::TempDir temp_;
  std::shared_ptr<packages::CountingHook> hook_ = std::make_shared<packages::CountingHook>();
  // Built from temp_ and hook_, so it must be declared after both. It shares the hook with the
  // tests, which change the counters between calls on the same folder.
  CharacterFolder folder_{temp_.path(), hook_};
};

enum class Content { Missing, Valid, Invalid };

TEST_F(DraftStoresTest, LoadSettlesEveryCombinationOfTheFileAndItsLeftovers) {
  // Three states for three files give 27 combinations: 19 have a winner (9 the file, 6 ".next", 4
  // ".backup") and 8 have no valid file.
  const Content contents[] = {Content::Missing, Content::Valid, Content::Invalid};
  const std::pair<std::string, std::string_view> files[] = {
      {"pending-drafts.json", id_x},
      {"pending-drafts.json.next", id_next},
      {"pending-drafts.json.backup", id_backup}};
  for (const Content x : contents) {
    for (const Content next : contents) {
      for (const Content backup : contents) {
        const Content state[] = {x, next, backup};
        std::string label;
        for (int i = 0; i < 3; ++i) {
          fs::remove(temp_.path() / files[i].first);
          // The digits follow the enum, in the order file, ".next", ".backup". "021" means a
          // missing file, an invalid ".next" and a valid ".backup", so the backup wins.
          label += std::to_string(static_cast<int>(state[i]));
          if (state[i] == Content::Valid)
            write(files[i].first, json_of(store_with(files[i].second)));
          // JSON that stops in the middle, like a write cut short.
          if (state[i] == Content::Invalid)
            write(files[i].first, "{\"schemaVersion\":1,\"pending\":[");
        }
        const auto loaded = load_pending_draft_store(folder_, pending_drafts_file);
        std::optional<std::string_view> winner;
        // The file itself comes first, even beside a valid ".next". After it ".next" beats
        // ".backup", because it holds the newer content.
        if (x == Content::Valid) {
          winner = id_x;
        } else if (next == Content::Valid) {
          winner = id_next;
        } else if (backup == Content::Valid) {
          winner = id_backup;
        }
        if (winner) {
          ASSERT_TRUE(loaded.has_value()) << label;
          EXPECT_EQ(*loaded, store_with(*winner)) << label;
          // Whichever file wins ends up under the main name with its bytes unchanged, and the
          // losers are removed, valid or not.
          EXPECT_EQ(read("pending-drafts.json"), json_of(store_with(*winner))) << label;
          EXPECT_FALSE(exists("pending-drafts.json.next")) << label;
          EXPECT_FALSE(exists("pending-drafts.json.backup")) << label;
        } else if (x == Content::Missing && backup == Content::Missing) {
          // Nothing was ever replaced: an unreadable ".next" is a first save cut short.
          ASSERT_TRUE(loaded.has_value()) << label;
          EXPECT_EQ(*loaded, records::PendingDraftStore{}) << label;
          EXPECT_FALSE(exists("pending-drafts.json")) << label;
          EXPECT_FALSE(exists("pending-drafts.json.next")) << label;
        } else {
          // Six combinations reach this branch, such as "200" and "002": a store once existed but
          // can't be read. The load fails and deletes nothing, where returning an empty store
          // would hide the loss.
          ASSERT_FALSE(loaded.has_value()) << label;
          EXPECT_EQ(loaded.error(), CharacterErrorKind::Character) << label;
          for (int i = 0; i < 3; ++i)
            EXPECT_EQ(exists(files[i].first), state[i] != Content::Missing) << label;
        }
      }
    }
  }
}

TEST_F(DraftStoresTest, ImportCompletionsComeBackFromTheirBackup) {
  const records::ImportCompletionStore store{
      1, {{std::string(id_x), "{0E4F7A52-1B2C-4D3E-8F90-A1B2C3D4E5F6}"}}};
  ASSERT_TRUE(validate_import_completion_store(store));
  // Only the backup exists, so the load has to restore the main file from it.
  write("import-completions.json.backup", *json::write_json(store));
  EXPECT_EQ(load_import_completion_store(folder_, import_completions_file), store);
  // The installation id keeps its braces and capitals: it is validated as a UUID but not
  // rewritten.
  EXPECT_EQ(read("import-completions.json"),
            R"({"schemaVersion":1,"pending":[{"characterId":")" + std::string(id_x) +
                R"(","installationId":"{0E4F7A52-1B2C-4D3E-8F90-A1B2C3D4E5F6}"}]})");
}

TEST_F(DraftStoresTest, ReadsAFileOfExactlyOneMebibyteAndNoMore) {
  std::string text = json_of(store_with(id_x));
  // JSON allows trailing spaces, so the padding changes nothing but the length. This text is
  // exactly at the limit and passes; one more space makes it invalid.
  text.resize(records::max_draft_store_bytes, ' ');
  write("pending-drafts.json", text);
  EXPECT_TRUE(read_pending_draft_store_file(folder_, pending_drafts_file).has_value());
  text.push_back(' ');
  write("pending-drafts.json", text);
  EXPECT_EQ(read_pending_draft_store_file(folder_, pending_drafts_file).error(),
            StoreFileProblem::Invalid);
  // An absent file is reported apart from an unusable one, because the load treats the two
  // differently: missing can mean an empty store, invalid can't.
  EXPECT_EQ(read_pending_draft_store_file(folder_, "absent.json").error(),
            StoreFileProblem::Missing);
  fs::create_directory(temp_.path() / "folder.json");
  EXPECT_EQ(read_pending_draft_store_file(folder_, "folder.json").error(),
            StoreFileProblem::Invalid);
  fs::create_symlink(temp_.path() / "pending-drafts.json", temp_.path() / "link.json");
  EXPECT_EQ(read_pending_draft_store_file(folder_, "link.json").error(), StoreFileProblem::Invalid);
}

TEST_F(DraftStoresTest, OneBadEntryMakesTheWholeStoreInvalid) {
  struct Case {
    const char* name;
    records::PendingDraftStore store;
    bool valid;
  };
  // Starts from two good entries and applies one edit, so a refusal can come only from that edit.
  // The second entry also brings in a time offset, fractional seconds and a last-checked time,
  // which the unedited first case shows to be accepted.
  auto with = [](auto edit) {
    records::PendingDraftStore store = store_with(id_x, "awaitingSelection");
    store.pending.push_back(
        {std::string(id_next), "2026-01-05T10:00:00+01:00", "ready", "2026-01-05T10:00:00.123Z"});
    edit(store);
    return store;
  };
  const Case cases[] = {
      {"two good entries", with([](auto&) {}), true},
      {"urn and braces", with([](auto& s) {
         s.pending[0].character_id = "urn:uuid:" + std::string(id_x);
         s.pending[1].character_id = "{" + std::string(id_next) + "}";
       }),
       true},
      {"schema 2", with([](auto& s) { s.schema_version = 2; }), false},
      {"not a uuid", with([](auto& s) { s.pending[1].character_id = "custom-hero"; }), false},
      {"repeated id", with([](auto& s) { s.pending[1].character_id = std::string(id_x); }), false},
      {"65-byte createdAt", with([](auto& s) {
         // 20 characters before the zeros, 44 zeros and the "Z" make 65. The text still has the
         // shape of a time, so it is the length that is refused.
         s.pending[0].created_at = "2026-01-05T10:00:00." + std::string(44, '0') + "Z";
       }),
       false},
      {"createdAt not a time", with([](auto& s) { s.pending[0].created_at = "yesterday"; }), false},
      {"unknown status", with([](auto& s) { s.pending[0].last_public_status = "Ready"; }), false},
      {"bad lastCheckedAt",
       with([](auto& s) { s.pending[1].last_checked_at = "2026-13-01T00:00:00Z"; }), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_pending_draft_store(c.store).has_value(), c.valid) << c.name;
    // Saving applies the same rules as validation, so an invalid store is refused here as well.
    EXPECT_EQ(save_pending_draft_store(folder_, pending_drafts_file, c.store).has_value(), c.valid)
        << c.name;
  }
  const records::ImportCompletionStore repeated{
      1, {{std::string(id_x), std::string(id_next)}, {std::string(id_x), std::string(id_next)}}};
  EXPECT_FALSE(validate_import_completion_store(repeated));
  const records::ImportCompletionStore bad_installation{1, {{std::string(id_x), "installation"}}};
  EXPECT_FALSE(validate_import_completion_store(bad_installation));
}

TEST_F(DraftStoresTest, AnInvalidFileStopsEverySave) {
  write("pending-drafts.json", "not json");
  EXPECT_EQ(load_pending_draft_store(folder_, pending_drafts_file).error(),
            CharacterErrorKind::Character);
  // The store passed in is valid; the save is refused because of the unreadable file already
  // there, which would otherwise be overwritten.
  EXPECT_FALSE(save_pending_draft_store(folder_, pending_drafts_file, store_with(id_x)));
  EXPECT_EQ(read("pending-drafts.json"), "not json");
}

TEST_F(DraftStoresTest, ALeftoverNextFolderFailsTheSaveAndKeepsTheFile) {
  const std::string old = json_of(store_with(id_x));
  write("pending-drafts.json", old);
  // The save needs this name for its new file. A leftover file could be cleared, but a folder is
  // refused before the old store is touched.
  fs::create_directory(temp_.path() / "pending-drafts.json.next");
  EXPECT_EQ(save_pending_draft_store(folder_, pending_drafts_file, store_with(id_next)).error(),
            CharacterErrorKind::Character);
  EXPECT_EQ(read("pending-drafts.json"), old);
}

TEST_F(DraftStoresTest, AFaultAtAnyWriteOfASaveLeavesTheOldOrTheNewStoreForTheNextLoad) {
  const records::PendingDraftStore old_store = store_with(id_x);
  const records::PendingDraftStore new_store = store_with(id_next);
  // Puts a file in place first, so that the save measured next is a replacing one, with the extra
  // steps for the backup.
  ASSERT_TRUE(save_pending_draft_store(folder_, pending_drafts_file, old_store));
  hook_->calls = 0;
  ASSERT_TRUE(save_pending_draft_store(folder_, pending_drafts_file, new_store));
  const int writes = hook_->calls;
  ASSERT_GE(writes, 5);  // create, write, sync, rename to backup, rename into place, remove backup
  for (int fault = 1; fault <= writes; ++fault) {
    ASSERT_TRUE(save_pending_draft_store(folder_, pending_drafts_file, old_store));
    // The count restarts after the old store is saved, so fault 1 is the first change of the
    // replacing save.
    hook_->calls = 0;
    hook_->fail_at = fault;
    const auto saved = save_pending_draft_store(folder_, pending_drafts_file, new_store);
    // The load works through the same hook and makes changes of its own while it settles
    // leftovers, so the fault is switched off before it runs.
    hook_->fail_at = 0;
    // Even a fault in the last step, when the new file is already in place, is reported as a
    // failed save.
    EXPECT_FALSE(saved) << fault;
    const auto loaded = load_pending_draft_store(folder_, pending_drafts_file);
    ASSERT_TRUE(loaded) << fault;
    // Once the new file is complete and the old one has moved aside, the next load takes the new
    // content; before that, the old.
    const bool old_moved_aside = fault >= writes - 1;
    EXPECT_EQ(*loaded, old_moved_aside ? new_store : old_store) << fault;
    EXPECT_FALSE(exists("pending-drafts.json.next")) << fault;
    EXPECT_FALSE(exists("pending-drafts.json.backup")) << fault;
  }
}

TEST_F(DraftStoresTest, SiblingsKeepTheWholeNameAndRemovalRefusesFolders) {
  // The ending is added to the whole name instead of replacing ".json". A path without a file
  // name, as on the next line, has no sibling.
  EXPECT_EQ(*sibling_path("a/pending-drafts.json", "next"), fs::path("a/pending-drafts.json.next"));
  EXPECT_FALSE(sibling_path("a/", "next"));
  // Removing an absent file counts as success, so callers need not check for it first.
  EXPECT_TRUE(remove_file_if_present(folder_, "absent"));
  fs::create_directory(temp_.path() / "folder");
  EXPECT_FALSE(remove_file_if_present(folder_, "folder"));
}

}  // namespace
}  // namespace pelmoranth::character::service
