// The single-attempt operations over real HTTPS: what each one sends, how it reads the answer and
// how refused requests, bodies and declared lengths become error kinds.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "config/service_addresses.hpp"
#include "records/wire.hpp"

namespace pelmoranth::character::client {
namespace {

using namespace test_support::character_client;

using namespace std::chrono_literals;

const Json valid_delete_answer{{"characterId", draft_id}, {"deleted", true}, {"inputRevision", 3}};

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

class RequestsTest : public ClientFixture {
 protected:
  Expected<void> delete_reference(const ScriptedAnswer& answer) {
    server_.script("DELETE", draft_target("/reference"), {answer});
    return run(client_->delete_reference_image(draft_id, draft_token));
  }

  std::shared_ptr<const CharacterApiClient> client_ = make_client();
};

TEST(BaseAddress, AcceptsOnlyHttpsWithTheRootPath) {
  struct Case {
    const char* text;
    std::optional<Kind> refusal;
  };
  const std::vector<Case> cases{
      {config::character_service_base_address.data(), std::nullopt},
      {"https://api.example.com/", std::nullopt},
      {"https://api.example.com", std::nullopt},
      {"https://api.example.com:8443/", std::nullopt},
      {"HTTPS://api.example.com/", std::nullopt},
      {"https://api.example.com/api/", Kind::InvalidResponse},
      {"https://api.example.com/?q=1", Kind::InvalidResponse},
      {"https://api.example.com/?", Kind::InvalidResponse},
      {"https://api.example.com/#top", Kind::InvalidResponse},
      {"https://user@api.example.com/", Kind::InvalidResponse},
      {"https://user:secret@api.example.com/", Kind::InvalidResponse},
      {"https://:secret@api.example.com/", Kind::InvalidResponse},
      {"http://api.example.com/", Kind::InvalidResponse},
      {"https:///", Kind::InvalidResponse},
      {"api.example.com", Kind::InvalidResponse},
      {"", Kind::InvalidResponse},
      {"https://api example.com/", Kind::InvalidResponse},
  };
  auto runtime = std::make_shared<test_support::runtime::VirtualRuntime>(
      runtime::Instant{}, test_support::runtime::zone("UTC"));
  for (const Case& c : cases) {
    ClientEnvironment environment;
    environment.runtime = runtime;
    environment.clock = runtime->clock();
    const auto client = parse_api_base_url(c.text, std::move(environment));
    if (c.refusal) {
      ASSERT_FALSE(client.has_value()) << c.text;
      EXPECT_EQ(client.error(), *c.refusal) << c.text;
    } else {
      EXPECT_TRUE(client.has_value()) << c.text;
    }
  }
}

TEST_F(RequestsTest, MapsRefusedRequestsToKinds) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    Kind kind;
  };
  const std::vector<Case> cases{
      {"known code, empty message", 404, R"({"code":"inputs_locked","message":""})",
       Kind::InputsLocked},
      {"invalid_prompt", 400, R"({"code":"invalid_prompt","message":"x"})", Kind::InvalidPrompt},
      {"unsafe_request", 400, R"({"code":"unsafe_request","message":"x"})", Kind::UnsafeRequest},
      {"invalidReference alias", 400, R"({"code":"invalidReference","message":"x"})",
       Kind::InvalidReference},
      {"reference_too_large", 413, R"({"code":"reference_too_large","message":"x"})",
       Kind::ReferenceTooLarge},
      {"unsupported format", 415, R"({"code":"unsupported_reference_format","message":"x"})",
       Kind::UnsupportedReferenceFormat},
      {"dimensions", 400, R"({"code":"invalid_reference_dimensions","message":"x"})",
       Kind::InvalidReferenceDimensions},
      {"notReady alias", 409, R"({"code":"notReady","message":"x"})", Kind::NotReady},
      {"not_ready", 409, R"({"code":"not_ready","message":"x"})", Kind::NotReady},
      {"array form", 409, R"(["inputs_locked","x"])", Kind::InputsLocked},
      {"code in capitals", 404, R"({"code":"INPUTS_LOCKED","message":""})", Kind::Rejected},
      {"unknown code", 401, R"({"code":"expired","message":"x"})", Kind::Rejected},
      {"third key", 404, R"({"code":"inputs_locked","message":"","extra":1})", Kind::Rejected},
      {"no message key", 400, R"({"code":"inputs_locked"})", Kind::Rejected},
      {"empty body", 400, "", Kind::Rejected},
      {"not JSON", 400, "<html>", Kind::Rejected},
      {"body over 64 KiB", 400,
       R"({"code":"inputs_locked","message":")" + std::string(70'000, 'm') + "\"}", Kind::Rejected},
      {"503 whatever the body", 503, R"({"code":"invalid_prompt","message":"x"})", Kind::Network},
      {"429", 429, R"({"code":"invalid_prompt","message":"x"})", Kind::Network},
      {"500 without body", 500, "", Kind::Network},
  };
  for (const Case& c : cases) {
    const auto result = delete_reference(ScriptedAnswer::json(c.status, c.body));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.kind) << c.name;
  }
  EXPECT_EQ(server_.requests().size(), cases.size())
      << "single-attempt requests are never repeated";
}

TEST_F(RequestsTest, ChecksDeclaredAndActualBodyLengths) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> declared;
    bool accepted;
  };
  const std::string valid = valid_delete_answer.dump();
  const std::string padded_to_cap = valid + std::string(65'536 - valid.size(), ' ');
  const std::vector<Case> cases{
      {"plain", valid, std::nullopt, true},
      {"plus sign", valid, "+" + std::to_string(valid.size()), true},
      {"exactly 65,536 bytes", padded_to_cap, std::nullopt, true},
      {"65,537 bytes without a length", padded_to_cap + " ", "", false},
      {"65,537 bytes declared", padded_to_cap + " ", std::nullopt, false},
      {"declared over the cap", valid, "65537", false},
      {"negative", valid, "-1", false},
      {"lone plus", valid, "+", false},
      {"space between digits", valid, "4 2", false},
  };
  for (const Case& c : cases) {
    ScriptedAnswer answer = ScriptedAnswer::json(200, c.body);
    answer.declared_length = c.declared;
    const auto result = delete_reference(answer);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), Kind::InvalidResponse) << c.name;
    }
  }
}

TEST_F(RequestsTest, RefusesBadArgumentsBeforeSendingAnything) {
  EXPECT_EQ(run(client_->delete_reference_image("not-a-uuid", draft_token)).error(),
            Kind::InvalidResponse);
  EXPECT_EQ(run(client_->delete_reference_image(draft_id, "")).error(), Kind::Rejected);
  EXPECT_EQ(run(client_->delete_reference_image(draft_id, "line\nfeed")).error(), Kind::Rejected);
  EXPECT_EQ(run(client_->delete_reference_image(draft_id, std::string(4097, 't'))).error(),
            Kind::Rejected);
  EXPECT_EQ(run(client_->select_draft_candidate(draft_id, draft_token, "candidate")).error(),
            Kind::InvalidResponse);
  EXPECT_EQ(run(client_->authorize_package_download(draft_id, draft_token, "x")).error(),
            Kind::InvalidResponse);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RequestsTest, RefusesADescriptionThatIsNotUtf8WithoutSendingIt) {
  records::InputUpdateRequest update;
  update.prompt = "fox \xC3";
  update.rights_confirmed = true;
  EXPECT_EQ(run(client_->update_draft_inputs(draft_id, draft_token, update)).error(),
            Kind::InvalidPrompt);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(RequestsTest, SendsAToken4096BytesLongWithATab) {
  const std::string token = "a\tb" + std::string(4093, 'c');
  server_.script("DELETE", draft_target("/reference"), {json_answer(valid_delete_answer)});
  EXPECT_TRUE(run(client_->delete_reference_image(draft_id, token)));
  ASSERT_EQ(server_.requests().size(), 1U);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Draft " + token);
}

TEST_F(RequestsTest, WritesNothingToStandardError) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(delete_reference(json_answer(valid_delete_answer)));
  EXPECT_FALSE(delete_reference(
      ScriptedAnswer::json(401, R"({"code":"expired","message":"token draft-token-1"})")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RequestsTest, UpdatesInputsWithCompactJson) {
  const Json answer{
      {"characterId", draft_id}, {"inputRevision", 1}, {"updatedAt", "2026-01-05T10:00:00Z"}};
  server_.script("PATCH", draft_target("/inputs"), {json_answer(answer)});
  records::InputUpdateRequest with_prompt;
  with_prompt.prompt = "A \"brave\" fox\n\xC3\xA9";
  with_prompt.expects_reference = true;
  with_prompt.rights_confirmed = true;
  EXPECT_TRUE(run(client_->update_draft_inputs(draft_id, draft_token, with_prompt)));
  records::InputUpdateRequest without_prompt;
  without_prompt.rights_confirmed = true;
  EXPECT_TRUE(run(client_->update_draft_inputs(draft_id, draft_token, without_prompt)));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Draft draft-token-1");
  EXPECT_EQ(requests[0].body,
            "{\"prompt\":\"A \\\"brave\\\" "
            "fox\\n\xC3\xA9\",\"expectsReference\":true,\"rightsConfirmed\":true}");
  EXPECT_EQ(requests[1].body, R"({"expectsReference":false,"rightsConfirmed":true})");
}

TEST_F(RequestsTest, ChecksEachAnswerRecord) {
  struct Case {
    const char* name;
    std::string method;
    std::string tail;
    Json answer;
    bool accepted;
  };
  const std::string upper_id = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F";
  const Json inputs{{"characterId", draft_id},
                    {"inputRevision", 1},
                    {"updatedAt", "2026-01-05 10:00:00.5+01:00"}};
  const std::vector<Case> cases{
      {"inputs accepted", "PATCH", "/inputs", inputs, true},
      {"inputs revision 0",
       "PATCH",
       "/inputs",
       {{"characterId", draft_id}, {"inputRevision", 0}, {"updatedAt", "2026-01-05T10:00:00Z"}},
       false},
      {"inputs other case",
       "PATCH",
       "/inputs",
       {{"characterId", upper_id}, {"inputRevision", 1}, {"updatedAt", "2026-01-05T10:00:00Z"}},
       false},
      {"inputs extra key",
       "PATCH",
       "/inputs",
       {{"characterId", draft_id},
        {"inputRevision", 1},
        {"updatedAt", "2026-01-05T10:00:00Z"},
        {"x", 1}},
       false},
      {"inputs bad time",
       "PATCH",
       "/inputs",
       {{"characterId", draft_id}, {"inputRevision", 1}, {"updatedAt", "yesterday"}},
       false},
      {"inputs negative revision",
       "PATCH",
       "/inputs",
       {{"characterId", draft_id}, {"inputRevision", -1}, {"updatedAt", "2026-01-05T10:00:00Z"}},
       false},
      {"inputs as array", "PATCH", "/inputs", Json::array({draft_id, 7, "2026-01-05T10:00:00Z"}),
       true},
      {"upload accepted",
       "PUT",
       "/reference",
       {{"characterId", draft_id}, {"inputRevision", 1}, {"uploaded", true}},
       true},
      {"upload not stored",
       "PUT",
       "/reference",
       {{"characterId", draft_id}, {"inputRevision", 1}, {"uploaded", false}},
       false},
      {"upload revision 0",
       "PUT",
       "/reference",
       {{"characterId", draft_id}, {"inputRevision", 0}, {"uploaded", true}},
       false},
      {"upload other case",
       "PUT",
       "/reference",
       {{"characterId", upper_id}, {"inputRevision", 1}, {"uploaded", true}},
       false},
      {"delete false accepted",
       "DELETE",
       "/reference",
       {{"characterId", draft_id}, {"deleted", false}, {"inputRevision", 4}},
       true},
      {"delete flag missing",
       "DELETE",
       "/reference",
       {{"characterId", draft_id}, {"inputRevision", 4}},
       false},
      {"delete flag as text",
       "DELETE",
       "/reference",
       {{"characterId", draft_id}, {"deleted", "true"}, {"inputRevision", 4}},
       false},
      {"delete revision 0",
       "DELETE",
       "/reference",
       {{"characterId", draft_id}, {"deleted", true}, {"inputRevision", 0}},
       false},
      {"reroll accepted",
       "POST",
       "/reroll",
       {{"characterId", draft_id}, {"rerollRequested", true}},
       true},
      {"reroll refused",
       "POST",
       "/reroll",
       {{"characterId", draft_id}, {"rerollRequested", false}},
       false},
      {"import accepted", "POST", "/import-complete", {{"imported", true}}, true},
      {"import false", "POST", "/import-complete", {{"imported", false}}, false},
      {"import second key",
       "POST",
       "/import-complete",
       {{"imported", true}, {"done", true}},
       false},
  };
  const std::string installation = "0e4f7a52-1b2c-4d3e-8f90-a1b2c3d4e5f6";
  for (const Case& c : cases) {
    server_.script(c.method, draft_target(c.tail), {json_answer(c.answer)});
    Expected<void> result;
    if (c.tail == "/inputs") {
      records::InputUpdateRequest update;
      update.rights_confirmed = true;
      result = run(client_->update_draft_inputs(draft_id, draft_token, update));
    } else if (c.method == "PUT") {
      result = run(client_->upload_reference_image(draft_id, draft_token, bytes_of("png")));
    } else if (c.method == "DELETE") {
      result = run(client_->delete_reference_image(draft_id, draft_token));
    } else if (c.tail == "/reroll") {
      result = run(client_->request_draft_reroll(draft_id, draft_token));
    } else {
      result = run(client_->complete_package_import(draft_id, draft_token, installation));
    }
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), Kind::InvalidResponse) << c.name;
    }
  }
}

TEST_F(RequestsTest, UploadsTheImageBytesWithoutAContentType) {
  const Json answer{{"characterId", draft_id}, {"inputRevision", 2}, {"uploaded", true}};
  server_.script("PUT", draft_target("/reference"), {json_answer(answer)});
  const std::string image("\x89PNG\r\n\x1A\n\0\xFF", 10);
  EXPECT_TRUE(run(client_->upload_reference_image(draft_id, draft_token, bytes_of(image))));
  EXPECT_TRUE(run(client_->upload_reference_image(draft_id, draft_token, {})));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, image);
  EXPECT_FALSE(requests[0].header("Content-Type").has_value());
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
}

TEST_F(RequestsTest, RerollSendsAnEmptyObjectOnceEvenWhenTheServiceIsBusy) {
  server_.script("POST", draft_target("/reroll"), {ScriptedAnswer::json(503, "")});
  EXPECT_EQ(run(client_->request_draft_reroll(draft_id, draft_token)).error(), Kind::Network);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(waits_.empty());
}

TEST_F(RequestsTest, SelectsABracedCandidateExactlyAsPassed) {
  const std::string braced = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
  const std::string braced_draft = "{" + std::string(draft_id) + "}";
  server_.script("POST", "/v1/characters/%7B" + std::string(draft_id) + "%7D/selection",
                 {json_answer({{"characterId", braced_draft}, {"selectedCandidateId", braced}})});
  EXPECT_TRUE(run(client_->select_draft_candidate(braced_draft, draft_token, braced)));
  EXPECT_EQ(run(client_->select_draft_candidate(braced_draft, draft_token,
                                                "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"))
                .error(),
            Kind::InvalidResponse);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].body, R"({"candidateId":")" + braced + "\"}");
}

TEST_F(RequestsTest, ChecksTheDownloadAuthorization) {
  struct Case {
    const char* name;
    std::string character_id;
    std::string token;
    std::string expires_at;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"valid, expired long ago", std::string(draft_id), "tok", "2001-01-01T00:00:00Z", true},
      {"4,096-byte token", std::string(draft_id), std::string(4096, 't'), "2026-01-05T10:00:00z",
       true},
      {"4,097-byte token", std::string(draft_id), std::string(4097, 't'), "2026-01-05T10:00:00Z",
       false},
      {"empty token", std::string(draft_id), "", "2026-01-05T10:00:00Z", false},
      {"upper-case id", "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F", "tok", "2026-01-05T10:00:00Z",
       false},
      {"braced id", "{" + std::string(draft_id) + "}", "tok", "2026-01-05T10:00:00Z", false},
      {"65-byte expiry", std::string(draft_id), "tok",
       "2026-01-05T10:00:00." + std::string(44, '1') + "Z", false},
      {"64-byte expiry", std::string(draft_id), "tok",
       "2026-01-05T10:00:00." + std::string(43, '1') + "Z", true},
  };
  const std::string installation = "0e4f7a52-1b2c-4d3e-8f90-a1b2c3d4e5f6";
  for (const Case& c : cases) {
    server_.script("POST", draft_target("/download-authorization"),
                   {json_answer({{"characterId", c.character_id},
                                 {"downloadToken", c.token},
                                 {"expiresAt", c.expires_at}})});
    const auto result =
        run(client_->authorize_package_download(draft_id, draft_token, installation));
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (result) {
      EXPECT_EQ(result->download_token, c.token) << c.name;
    }
  }
  EXPECT_EQ(server_.requests().back().body, R"({"installationId":")" + installation + "\"}");
}

TEST_F(RequestsTest, GivesUpWhenTheServiceDoesNotAnswerInTime) {
  const auto impatient = make_client(300ms);
  ScriptedAnswer slow = json_answer(valid_delete_answer);
  slow.delay = 2s;
  server_.script("DELETE", draft_target("/reference"), {slow});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run(impatient->delete_reference_image(draft_id, draft_token)).error(), Kind::Network);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(RequestsTest, FailsLikeTheRedirectWhenItMayNotFollowIt) {
  https::LoopbackServer other;
  other.script("DELETE", draft_target("/reference"), {json_answer(valid_delete_answer)});
  server_.script("DELETE", draft_target("/moved"), {json_answer(valid_delete_answer)});
  EXPECT_TRUE(delete_reference(ScriptedAnswer::redirect(307, draft_target("/moved"))));
  EXPECT_EQ(
      delete_reference(ScriptedAnswer::redirect(307, other.origin() + draft_target("/reference")))
          .error(),
      Kind::Rejected);
  ScriptedAnswer with_code =
      ScriptedAnswer::redirect(308, other.origin() + draft_target("/reference"));
  with_code.headers.emplace_back("Content-Type", "application/json");
  with_code.body = R"({"code":"inputs_locked","message":""})";
  EXPECT_EQ(delete_reference(with_code).error(), Kind::InputsLocked);
  EXPECT_TRUE(other.requests().empty());
}

}  // namespace
}  // namespace pelmoranth::character::client
