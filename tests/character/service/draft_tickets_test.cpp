// Draft tickets: the strict reading of a ticket file and its adoption into the ledger, and the
// ticket among a launch's arguments.
#include <gtest/gtest.h>

#include <filesystem>

#include "character/service/draft_tickets.hpp"
#include "service_fixture.hpp"
#include "support/heap/heap_watch.hpp"

namespace pelmoranth::character::service {
namespace {

using namespace test_support::character_service;

namespace fs = std::filesystem;

// The service stands on a default FakeApi that no ticket test scripts, so what decides each result
// is the ticket file and the ledger of earlier adoptions.
class DraftTicketTest : public ServiceFixture {
 protected:
  std::shared_ptr<CharacterService> service_ = service_with(std::make_shared<FakeApi>());

  std::expected<std::string, DraftAdoptionError> adopt_ticket(const fs::path& path) {
    return run(service_->adopt_draft_ticket(path));
  }
};

TEST_F(DraftTicketTest, ADraftTicketIsReadStrictlyAndAdopted) {
  const fs::path ticket = data_dir() / "hero.pelmoranth-draft";
  const std::string good = R"({"characterId":")" + std::string(draft_id) +
                           R"(","expiresAt":"2030-01-01T00:00:00Z","draftToken":")" + test_token() +
                           "\"}";
  packages::write_file(
      ticket,
      R"({"characterId":"x","expiresAt":"2030-01-01T00:00:00Z","draftToken":"t","extra":1})");
  EXPECT_EQ(adopt_ticket(ticket).error(), DraftAdoptionError::InvalidTicket);
  // The text is the good ticket followed by blanks, which JSON allows. The blanks alone already
  // fill max_draft_ticket_bytes, so the ticket's own text puts the file over the limit and the
  // size is what refuses it.
  packages::write_file(ticket, good + std::string(max_draft_ticket_bytes, ' '));
  EXPECT_EQ(adopt_ticket(ticket).error(), DraftAdoptionError::InvalidTicket);
  EXPECT_EQ(adopt_ticket(data_dir() / "absent").error(), DraftAdoptionError::InvalidTicket);
  packages::write_file(ticket, good);
  // The same path is adopted at last, which shows that the three refusals before it recorded
  // nothing for this draft that would stand in its way.
  EXPECT_EQ(adopt_ticket(ticket), std::string(draft_id));
  // Adoption reads the file and leaves it byte for byte as it was.
  EXPECT_EQ(packages::read_text_file(ticket), good);
  EXPECT_EQ(run(service_->pending_drafts_copy()).size(), 1U);
  EXPECT_FALSE(draft_adoption_message(DraftAdoptionError::AlreadyPending).empty());
}

TEST_F(DraftTicketTest, NoRefusedTicketLeavesItsTokenInFreedMemory) {
  const fs::path ticket = data_dir() / "hero.pelmoranth-draft";
  const std::string token = test_token('Q');
  const std::string opened = R"({"characterId":")" + std::string(draft_id) +
                             R"(","expiresAt":"2030-01-01T00:00:00Z","draftToken":")" + token +
                             "\"";
  packages::write_file(ticket, opened + "}");
  // The draft has to be in the ledger before the loop: the loop's last text is this same whole
  // ticket, and it is refused only because the draft is already pending.
  ASSERT_TRUE(adopt_ticket(ticket));
  for (const std::string& text :
       {opened + R"(,"extra":1})", opened + "} and more", opened, opened + "}"}) {
    packages::write_file(ticket, text);
    // The search has to stand before the adoption and be asked after it, so that it covers what
    // the refused reading freed.
    const test_support::heap::FreedBlockSearch search(token);
    EXPECT_FALSE(adopt_ticket(ticket)) << text;
    EXPECT_FALSE(search.found()) << text;
  }
}

TEST(DraftTicketArgument, IsTheFirstTicketFileAfterTheProgramsPath) {
  const std::vector<std::string> launch = {"/usr/bin/pelmoranth", "--autostart",
                                           "Downloads/hero.pelmoranth-draft",
                                           "/tmp/other.pelmoranth-draft"};
  // The relative path is joined to the folder given as the second argument; the option before it
  // and the second ticket after it are passed over.
  EXPECT_EQ(find_draft_ticket_argument(launch, "/home/user"),
            fs::path("/home/user/Downloads/hero.pelmoranth-draft"));
  const std::vector<std::string> uri = {"pelmoranth", "file:///tmp/a.pelmoranth-draft"};
  EXPECT_EQ(find_draft_ticket_argument(uri, "/"), fs::path("/tmp/a.pelmoranth-draft"));
  // The first entry is the program's own path and never counts as a ticket, even with a ticket's
  // ending.
  const std::vector<std::string> none = {"/x/hero.pelmoranth-draft", "--automation", "notes.txt"};
  EXPECT_FALSE(find_draft_ticket_argument(none, "/"));
  EXPECT_FALSE(find_draft_ticket_argument({}, "/"));
}

}  // namespace
}  // namespace pelmoranth::character::service
