// A service that closes a kept-alive connection just as a request arrives, before the status
// line: every request the rules count must still be exactly one request on the wire.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "records/wire.hpp"

namespace pelmoranth::character::client {
namespace {

using namespace test_support::character_client;

constexpr std::string_view candidate_id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr std::string_view installation_id = "0e4f7a52-1b2c-4d3e-8f90-a1b2c3d4e5f6";

ScriptedAnswer dropped() {
  ScriptedAnswer answer;
  answer.drop_before_status = true;
  return answer;
}

class DroppedConnectionTest : public ClientFixture {
 protected:
  // Leaves a connection that the client could reuse: the server keeps it open after answering.
  void warm_up() {
    server_.script(
        "DELETE", draft_target("/reference"),
        {json_answer({{"characterId", draft_id}, {"deleted", true}, {"inputRevision", 3}})});
    ASSERT_TRUE(run(client_->delete_reference_image(draft_id, draft_token)));
  }

  std::shared_ptr<const CharacterApiClient> client_ = make_client();
};

TEST_F(DroppedConnectionTest, ASingleAttemptRequestGoesOutOnceAndFails) {
  struct Case {
    const char* method;
    std::string tail;
    Json answer;
    std::function<bool()> call;
  };
  const std::vector<Case> cases{
      {"POST",
       "/selection",
       {{"characterId", draft_id}, {"selectedCandidateId", candidate_id}},
       [this] {
         return run(client_->select_draft_candidate(draft_id, draft_token, candidate_id))
             .has_value();
       }},
      {"PATCH",
       "/inputs",
       {{"characterId", draft_id}, {"inputRevision", 1}, {"updatedAt", "2026-01-05T10:00:00Z"}},
       [this] {
         records::InputUpdateRequest inputs;
         inputs.rights_confirmed = true;
         return run(client_->update_draft_inputs(draft_id, draft_token, inputs)).has_value();
       }},
      {"PUT",
       "/reference",
       {{"characterId", draft_id}, {"inputRevision", 2}, {"uploaded", true}},
       [this] {
         return run(client_->upload_reference_image(draft_id, draft_token, {})).has_value();
       }},
      {"POST",
       "/download-authorization",
       {{"characterId", draft_id}, {"downloadToken", "tok"}, {"expiresAt", "2026-01-05T10:00:00Z"}},
       [this] {
         return run(client_->authorize_package_download(draft_id, draft_token, installation_id))
             .has_value();
       }},
  };
  for (const Case& c : cases) {
    warm_up();
    server_.script(c.method, draft_target(c.tail), {dropped(), json_answer(c.answer)});
    EXPECT_FALSE(c.call()) << c.tail << ": the second answer was reported";
    EXPECT_EQ(server_.count(c.method, draft_target(c.tail)), 1U) << c.tail;
  }
}

TEST_F(DroppedConnectionTest, AStatusReadMakesAtMostThreeRequestsWithAWaitBeforeEachRetry) {
  warm_up();
  server_.script("GET", draft_target("/status"), {dropped()});
  EXPECT_EQ(run(client_->fetch_draft_status(draft_id, draft_token)).error(), Kind::Network);
  EXPECT_EQ(server_.count("GET", draft_target("/status")), 3U);
  EXPECT_EQ(waits_.size(), 2U);
}

}  // namespace
}  // namespace pelmoranth::character::client
