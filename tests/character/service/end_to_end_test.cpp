// A draft from adoption to an installed, selected character, through the real web client against
// a loopback HTTPS service, with a package signed by the test key; and the faults that must leave
// nothing half done.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/character_commands.hpp"
#include "service_fixture.hpp"
#include "support/engine/page_events.hpp"
#include "support/https/loopback_server.hpp"
#include "support/packages/jpeg_writer.hpp"

namespace pelmoranth::character::service {
namespace {

using namespace test_support::character_service;

namespace fs = std::filesystem;
namespace https = pelmoranth::test_support::https;
using Json = nlohmann::ordered_json;
using https::ScriptedAnswer;

// With "/inputs" this gives "/v1/characters/", the draft's id and "/inputs". The server's scripts
// and the checks of its recorded requests both build their targets here, so they cannot drift
// apart.
std::string target(std::string_view tail, std::string_view id = draft_id) {
  return "/v1/characters/" + std::string(id) + std::string(tail);
}

// The image is given as a path on the service, as the real answer would carry it; the commands
// must turn it into something a page can show without asking the service itself.
Json candidate(std::string_view id, std::string_view label, bool selected = false) {
  return {{"id", id},
          {"label", label},
          {"imageUrl", target("/candidates/" + std::string(id) + "/image")},
          {"selected", selected}};
}

// The "ready" flag is worked out from the name, so a scripted status cannot contradict itself.
// Without a choice, selectedCandidateId is present as null, not left out.
Json status(std::string_view name, std::string_view message, Json candidates = Json::array(),
            std::optional<std::string_view> selected = std::nullopt) {
  return {{"characterId", draft_id},
          {"status", name},
          {"message", message},
          {"inputError", nullptr},
          {"candidates", std::move(candidates)},
          {"rerollAvailable", true},
          {"selectedCandidateId", selected ? Json(*selected) : Json(nullptr)},
          {"ready", name == "ready"},
          {"updatedAt", "2026-01-05T10:00:00Z"}};
}

ScriptedAnswer json_answer(const Json& body, unsigned code = 200) {
  return ScriptedAnswer::json(code, body.dump());
}

ScriptedAnswer binary_answer(const packages::Bytes& bytes, std::string content_type) {
  ScriptedAnswer answer;
  answer.headers = {{"Content-Type", std::move(content_type)}};
  answer.body.assign(bytes.begin(), bytes.end());
  return answer;
}

// Binds the service to a real client and a local HTTPS server. The constructor scripts an answer
// for each request of the whole path except the status, which every test scripts for itself,
// because the status decides how far the draft gets.
class EndToEndTest : public ServiceFixture {
 protected:
  EndToEndTest() {
    client::ClientEnvironment environment;
    environment.runtime = runtime_;
    environment.clock = runtime_->clock();
    // The server shows a certificate from the test authority, which no system store knows; without
    // this line the TLS handshake would fail and each call would look like a network fault.
    environment.trusted_ca_pem = https::test_certificates().ca_pem;
    environment.request_timeout = std::chrono::seconds(5);
    environment.download_timeout = std::chrono::seconds(10);
    // The server must already be listening here, since its origin holds the address the client is
    // built for. The service comes after the client because it takes it as an argument.
    client_ = *client::parse_api_base_url(server_.origin() + "/", std::move(environment));
    service_ = service_with(client_);
    script_service();
  }

  // Gives the answers of a run in which nothing goes wrong. Scripting a method and target again
  // replaces the answers given here, which is how single tests bring in their faults. The last
  // answer of a script is repeated for further requests, so one entry serves any number of calls.
  void script_service() {
    server_.script("PATCH", target("/inputs"),
                   {json_answer({{"characterId", draft_id},
                                 {"inputRevision", 1},
                                 {"updatedAt", "2026-01-05T10:00:00Z"}})});
    server_.script(
        "PUT", target("/reference"),
        {json_answer({{"characterId", draft_id}, {"inputRevision", 2}, {"uploaded", true}})});
    server_.script(
        "POST", target("/selection"),
        {json_answer({{"characterId", draft_id}, {"selectedCandidateId", candidate_b}})});
    // Different seeds give the two candidates different pictures.
    for (const auto& [id, seed] : {std::pair{candidate_a, 1U}, std::pair{candidate_b, 2U}}) {
      server_.script("GET", target("/candidates/" + std::string(id) + "/image"),
                     {binary_answer(packages::rgba_png(256, 256, seed), "image/png")});
    }
    server_.script("POST", target("/download-authorization"),
                   {json_answer({{"characterId", draft_id},
                                 {"downloadToken", "download-secret"},
                                 {"expiresAt", "2026-01-05T10:00:00Z"}})});
    // This path names no character, so the server cannot tell drafts apart by it: the package's
    // own content must show which character it is for.
    server_.script("GET", "/v1/packages/download",
                   {binary_answer(packages::make_package(64, std::string(draft_id)).build(),
                                  "application/vnd.pelmoranth.character+zip")});
    server_.script("POST", target("/import-complete"), {json_answer({{"imported", true}})});
  }

  // The answers are handed out in the order given, one for each status request, so a test lists
  // them as the draft's life goes on.
  void script_statuses(const std::vector<Json>& answers) {
    std::vector<ScriptedAnswer> scripted;
    scripted.reserve(answers.size());
    for (const Json& answer : answers) scripted.push_back(json_answer(answer));
    server_.script("GET", target("/status"), std::move(scripted));
  }

  // Keeps the order of arrival across all the given tails, so the result shows how different calls
  // follow one another. Targets must match whole and belong to draft_id; other requests, such as
  // those for candidate images, drop out.
  std::vector<std::string> requests_matching(std::initializer_list<std::string_view> tails) const {
    std::vector<std::string> seen;
    for (const auto& request : server_.requests()) {
      for (const auto tail : tails) {
        if (request.target == target(tail))
          seen.push_back(request.method + " " + std::string(tail));
      }
    }
    return seen;
  }

  std::vector<fs::path> staging_files() const {
    std::vector<fs::path> files;
    // The iterator throws if the folder does not exist, so an empty result means a staging folder
    // that is there and has nothing in it.
    for (const auto& entry : fs::directory_iterator(characters_dir() / ".import-staging"))
      files.push_back(entry.path());
    return files;
  }

  // Members are built in this order and destroyed in reverse: the server is up before the client
  // needs its address, and it outlives the client and the service that talk to it.
  https::LoopbackServer server_;
  std::shared_ptr<const client::CharacterApiClient> client_;
  std::shared_ptr<CharacterService> service_;
  test_support::engine::RecordingEmitter events_;
};

TEST_F(EndToEndTest, ADraftBecomesAnInstalledSelectedCharacter) {
  adopt(*service_);
  const Json two_candidates =
      Json::array({candidate(candidate_a, "A"), candidate(candidate_b, "B")});
  // One status is used up by each of the three steps below: the submit sees the two candidates,
  // the selection sees the animations being made, and the refresh sees the finished character.
  script_statuses(
      {status("awaitingSelection", "Choose a character option.", two_candidates),
       status("generatingAnimations", "Creating character animations.",
              Json::array({candidate(candidate_a, "A"), candidate(candidate_b, "B", true)}),
              candidate_b),
       status("ready", "Character is ready.")});
  // 2000 x 1500 is 3,000,000 pixels, twice the budget of 1,500,000, so the reference must be
  // scaled by the root of one half: 1414.2 x 1060.7, cut down to 1414 x 1060.
  const packages::Bytes jpeg = packages::write_jpeg(2000, 1500);
  const auto submitted = run(commands::submit_character_inputs(
      events_, service_, std::string(draft_id), {"a brave hero", jpeg, "image/jpeg", true}));
  ASSERT_TRUE(submitted) << submitted.error().code;
  EXPECT_EQ(submitted->status, "awaitingSelection");
  ASSERT_EQ(submitted->candidates.size(), 2U);
  // The service's paths have been replaced by the pictures themselves, fetched while the command
  // ran.
  for (const auto& option : submitted->candidates)
    EXPECT_TRUE(option.image_url.starts_with("data:image/png;base64,"));

  // The inputs went first, then the re-encoded reference as a PNG of the budgeted size.
  EXPECT_EQ(requests_matching({"/inputs", "/reference", "/status"}),
            (std::vector<std::string>{"PATCH /inputs", "PUT /reference", "GET /status"}));
  // The list is kept in a variable because the iterators found below point into it.
  const auto requests = server_.requests();
  const auto upload =
      std::ranges::find_if(requests, [](const auto& r) { return r.method == "PUT"; });
  ASSERT_NE(upload, requests.end());
  // The page handed over a JPEG, yet the upload begins with the PNG signature: the original file
  // never leaves the machine as it was.
  EXPECT_TRUE(upload->body.starts_with("\x89PNG\r\n\x1A\n"));
  // Width and height start at byte 16, after 8 bytes of signature, 4 of chunk length and 4 of
  // chunk type. The length 8 is spelled out because the text begins with a zero byte and would
  // otherwise be taken as empty.
  EXPECT_EQ(upload->body.substr(16, 8), std::string("\0\0\x05\x86\0\0\x04\x24", 8));  // 1414 x 1060
  const auto patch =
      std::ranges::find_if(requests, [](const auto& r) { return r.method == "PATCH"; });
  // Whole objects are compared, so a member too many in the request would fail as well. This Json
  // type keeps its members in order, and the comparison holds the request to that order too.
  EXPECT_EQ(
      Json::parse(patch->body),
      (Json{{"prompt", "a brave hero"}, {"expectsReference", true}, {"rightsConfirmed", true}}));
  EXPECT_EQ(upload->header("Authorization"), "Draft " + test_token());

  const auto chosen = run(commands::select_character_candidate(service_, std::string(draft_id),
                                                               std::string(candidate_b)));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->status, "generatingAnimations");

  // One refresh that finds the draft ready carries it through the rest: authorization, download,
  // installation and confirmation.
  const auto ready =
      run(commands::refresh_character_status(events_, service_, std::string(draft_id)));
  ASSERT_TRUE(ready) << ready.error().code;
  EXPECT_EQ(ready->status, "ready");
  EXPECT_EQ(server_.count("POST", target("/import-complete")), 1U);
  const auto recorded = server_.requests();
  const auto import_request = std::ranges::find_if(
      recorded, [](const auto& r) { return r.target.ends_with("/import-complete"); });
  // The body holds the installation's id and nothing else; the character is named by the request's
  // path.
  EXPECT_EQ(Json::parse(import_request->body),
            (Json{{"installationId", library_->installation_id()}}));

  const auto snapshot = run(commands::get_character_snapshot(service_));
  // The new character is selected without any command asking for it.
  EXPECT_EQ(snapshot.selected_character_id, draft_id);
  ASSERT_EQ(snapshot.installed.size(), 1U);
  EXPECT_EQ(snapshot.installed[0].id, draft_id);
  EXPECT_TRUE(snapshot.pending.empty());
  EXPECT_TRUE(run(service_->import_completions_copy()).empty());
  // The ledgers are not deleted when they run empty: each file stays, with its schema version and
  // an empty list.
  EXPECT_EQ(packages::read_text_file(characters_dir() / "pending-drafts.json"),
            R"({"schemaVersion":1,"pending":[]})");
  EXPECT_EQ(packages::read_text_file(characters_dir() / "import-completions.json"),
            R"({"schemaVersion":1,"pending":[]})");
  // The draft's token has no further use once the import is confirmed, so it must be gone from the
  // secret store as well.
  EXPECT_EQ(secrets_->load_secret(draft_id, draft_capability_kind).error(),
            SecretStoreError::NotFound);
  EXPECT_TRUE(staging_files().empty());
  std::vector<std::string> names;
  // The submit was given the same emitter as the refresh, so this list covers both: two events in
  // all, the library's before the state's.
  for (const auto& event : events_.events()) names.push_back(event.event);
  EXPECT_EQ(names,
            (std::vector<std::string>{"character-library-changed", "character-state-changed"}));
}

TEST_F(EndToEndTest, AnUnavailableConfirmationIsSentAgainByTheNextRefreshWithoutDownloading) {
  adopt(*service_);
  script_statuses({status("ready", "Character is ready.")});
  // Replaces the fixture's answer: the first confirmation meets a 503, the second succeeds.
  server_.script("POST", target("/import-complete"),
                 {ScriptedAnswer::json(503, ""), json_answer({{"imported", true}})});
  const auto first =
      run(commands::refresh_character_status(events_, service_, std::string(draft_id)));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, "network");
  // The installation stands although the command failed, and the owed confirmation is kept in its
  // own ledger for a later attempt.
  EXPECT_EQ(run(service_->import_completions_copy()).size(), 1U);
  ASSERT_TRUE(run(service_->refresh_draft_status(std::string(draft_id))));
  // The count is still one after two refreshes: the second sends only what was owed and takes the
  // installed package as it is.
  EXPECT_EQ(server_.count("GET", "/v1/packages/download"), 1U);
  EXPECT_EQ(server_.count("POST", target("/import-complete")), 2U);
  EXPECT_TRUE(run(service_->import_completions_copy()).empty());
  EXPECT_TRUE(run(service_->pending_drafts_copy()).empty());
}

TEST_F(EndToEndTest, APackageForAnotherCharacterInstallsNothingAndLeavesNoTemporaryFile) {
  adopt(*service_);
  script_statuses({status("ready", "Character is ready.")});
  // The package is well formed and signed like the good one; only the id inside differs from the
  // draft that was asked for.
  server_.script("GET", "/v1/packages/download",
                 {binary_answer(packages::make_package(64, std::string(other_draft_id)).build(),
                                "application/vnd.pelmoranth.character+zip")});
  const auto refreshed = run(service_->refresh_draft_status(std::string(draft_id)));
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), CharacterErrorKind::Package);
  EXPECT_TRUE(library_->snapshot_library().characters.empty());
  EXPECT_TRUE(staging_files().empty());
  // A confirmation would tell the service that the character had arrived, so none may go out when
  // nothing was installed.
  EXPECT_EQ(server_.count("POST", target("/import-complete")), 0U);
}

TEST_F(EndToEndTest, TwoSubmitsOfOneDraftDoNotInterleave) {
  adopt(*service_);
  script_statuses({status("generatingBase", "Creating base character options.")});
  server_.script("PATCH", target("/inputs"), {[] {
                   auto answer = json_answer({{"characterId", draft_id},
                                              {"inputRevision", 1},
                                              {"updatedAt", "2026-01-05T10:00:00Z"}});
                   // The slow first answer gives the other submit time to cut in. Without a lock
                   // or queue for each draft, both PATCH requests would arrive before the first
                   // PUT.
                   answer.delay = std::chrono::milliseconds(50);
                   return answer;
                 }()});
  constexpr int submitters = 2;
  std::vector<runtime::Task<CharacterResult<records::CharacterStatus>>> submits;
  submits.reserve(submitters);
  for (int i = 0; i < submitters; ++i) {
    // Each task is only collected here; run_all then drives them together, which is what lets them
    // compete.
    submits.push_back(service_->submit_inputs(
        std::string(draft_id), {"hero", packages::write_jpeg(64, 64), "image/jpeg", true}));
  }
  for (const auto& submitted : run_all(std::move(submits))) {
    EXPECT_TRUE(submitted.has_value());
  }
  // Two whole runs stand one after the other. An interleaving such as PATCH, PATCH, PUT could pair
  // one submit's prompt with the other's picture.
  EXPECT_EQ(requests_matching({"/inputs", "/reference", "/status"}),
            (std::vector<std::string>{"PATCH /inputs", "PUT /reference", "GET /status",
                                      "PATCH /inputs", "PUT /reference", "GET /status"}));
}

}  // namespace
}  // namespace pelmoranth::character::service
