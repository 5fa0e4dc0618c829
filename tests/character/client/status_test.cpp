// Reading a draft's status: retries, every rule of the answer, and the candidate images with their
// cache.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "character/client/rules.hpp"
#include "client_fixture.hpp"
#include "crypto/base64.hpp"
#include "support/packages/png_writer.hpp"

namespace pelmoranth::character::client {
namespace {

using namespace test_support::character_client;

namespace packages = pelmoranth::test_support::packages;
using namespace std::chrono_literals;

constexpr std::string_view first_candidate = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view second_candidate = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

Json candidate(std::string_view id, std::string_view label, bool selected = false,
               std::string_view draft = draft_id) {
  return {{"id", id},
          {"label", label},
          {"imageUrl",
           "/v1/characters/" + std::string(draft) + "/candidates/" + std::string(id) + "/image"},
          {"selected", selected}};
}

Json status_answer(std::string_view status, std::string_view message,
                   std::string_view draft = draft_id) {
  return {{"characterId", draft},
          {"status", status},
          {"message", message},
          {"inputError", nullptr},
          {"candidates", Json::array()},
          {"rerollAvailable", true},
          {"selectedCandidateId", nullptr},
          {"ready", status == "ready"},
          {"updatedAt", "2026-01-05T10:00:00Z"}};
}

Json awaiting_selection(std::string_view draft = draft_id) {
  Json answer = status_answer("awaitingSelection", "Choose a character option.", draft);
  answer["candidates"] = Json::array({candidate(first_candidate, "A", false, draft),
                                      candidate(second_candidate, "B", false, draft)});
  return answer;
}

std::string png_text(std::uint32_t side, std::uint32_t seed) {
  const packages::Bytes png = packages::rgba_png(side, side, seed);
  return {png.begin(), png.end()};
}

ScriptedAnswer png_answer(const std::string& png, std::string_view content_type = "image/png") {
  ScriptedAnswer answer;
  answer.headers = {{"Content-Type", std::string(content_type)}};
  answer.body = png;
  return answer;
}

std::string image_target(std::string_view candidate_id, std::string_view draft = draft_id) {
  return "/v1/characters/" + std::string(draft) + "/candidates/" + std::string(candidate_id) +
         "/image";
}

class StatusTest : public ClientFixture {
 protected:
  Expected<records::CharacterStatus> fetch(const Json& answer, std::string_view draft = draft_id) {
    server_.script("GET", draft_target("/status", draft), {json_answer(answer)});
    return run(client_->fetch_draft_status(draft, draft_token));
  }

  void serve_images(std::string_view draft = draft_id) {
    server_.script("GET", image_target(first_candidate, draft), {png_answer(first_png_)});
    server_.script("GET", image_target(second_candidate, draft), {png_answer(second_png_)});
  }

  std::size_t image_requests(std::string_view draft = draft_id) const {
    return server_.count("GET", image_target(first_candidate, draft)) +
           server_.count("GET", image_target(second_candidate, draft));
  }

  std::shared_ptr<const CharacterApiClient> client_ = make_client();
  std::string first_png_ = png_text(256, 1);
  std::string second_png_ = png_text(64, 2);
};

TEST_F(StatusTest, RetriesABusyServiceWithJitteredWaits) {
  const Json answer = status_answer("draft", "Character draft created.");
  server_.script(
      "GET", draft_target("/status"),
      {ScriptedAnswer::json(500, ""), ScriptedAnswer::json(500, ""), json_answer(answer)});
  const auto status = run(client_->fetch_draft_status(draft_id, draft_token));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, "draft");
  EXPECT_EQ(server_.count("GET", draft_target("/status")), 3U);
  ASSERT_EQ(waits_.size(), 2U);
  EXPECT_GE(waits_[0].count(), 80);
  EXPECT_LE(waits_[0].count(), 120);
  EXPECT_GE(waits_[1].count(), 160);
  EXPECT_LE(waits_[1].count(), 240);
  // The jitter comes from the nanoseconds of the wall clock, which starts at .123456789 here.
  const std::uint64_t start_nanos = 123'456'789;
  EXPECT_EQ(waits_[0], retry_wait(0, start_nanos));
  const auto after_first = static_cast<std::uint64_t>(std::chrono::nanoseconds(waits_[0]).count());
  EXPECT_EQ(waits_[1], retry_wait(1, start_nanos + after_first));
}

TEST_F(StatusTest, StopsAfterThreeBusyAnswersOrOneRefusal) {
  server_.script("GET", draft_target("/status"), {ScriptedAnswer::json(503, "")});
  EXPECT_EQ(run(client_->fetch_draft_status(draft_id, draft_token)).error(), Kind::Network);
  EXPECT_EQ(server_.count("GET", draft_target("/status")), 3U);
  server_.script("GET", draft_target("/status"),
                 {ScriptedAnswer::json(404, R"({"code":"not_ready","message":""})")});
  EXPECT_EQ(run(client_->fetch_draft_status(draft_id, draft_token)).error(), Kind::NotReady);
  EXPECT_EQ(server_.count("GET", draft_target("/status")), 4U);
}

TEST_F(StatusTest, TriesAgainAfterAnAnswerThatNeverCame) {
  const auto impatient = make_client(300ms);
  ScriptedAnswer late = json_answer(status_answer("draft", "Character draft created."));
  late.delay = 2s;
  server_.script("GET", draft_target("/status"),
                 {late, json_answer(status_answer("draft", "Character draft created."))});
  EXPECT_TRUE(run(impatient->fetch_draft_status(draft_id, draft_token)).has_value());
  EXPECT_EQ(server_.count("GET", draft_target("/status")), 2U);
  EXPECT_EQ(waits_.size(), 1U);
}

TEST_F(StatusTest, ServesSeveralReadsAtOnce) {
  server_.script("GET", draft_target("/status"),
                 {json_answer(status_answer("draft", "Character draft created."))});
  constexpr int readers = 6;
  std::vector<ApiResult<records::CharacterStatus>> reads;
  reads.reserve(readers);
  for (int i = 0; i < readers; ++i) {
    reads.push_back(client_->fetch_draft_status(draft_id, draft_token));
  }
  for (const auto& status : run_all(std::move(reads))) {
    EXPECT_TRUE(status.has_value());
  }
  EXPECT_EQ(server_.count("GET", draft_target("/status")), static_cast<std::size_t>(readers));
}

TEST_F(StatusTest, AppliesEveryRuleOfTheAnswer) {
  const std::string provider =
      "The provider did not accept these character details. Revise them and try again.";
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"plain draft", [](Json&) {}, true},
      {"optional keys missing",
       [](Json& a) {
         a.erase("inputError");
         a.erase("selectedCandidateId");
       },
       true},
      {"as an array",
       [](Json& a) {
         Json values = Json::array();
         for (auto& [key, value] : a.items()) values.push_back(value);
         a = values;
       },
       true},
      {"other character",
       [](Json& a) { a["characterId"] = "6F1C2D3E-4A5B-4C6D-8E7F-9A0B1C2D3E4F"; }, false},
      {"three candidates",
       [](Json& a) {
         a["candidates"] =
             Json::array({candidate(first_candidate, "A"), candidate(second_candidate, "B"),
                          candidate("99999999-2222-4333-8444-555555555555", "A")});
       },
       false},
      {"no candidates", [](Json& a) { a["candidates"] = Json::array(); }, true},
      {"ready flag without ready status", [](Json& a) { a["ready"] = true; }, false},
      {"ready status without flag",
       [](Json& a) {
         a["status"] = "ready";
         a["message"] = "Character is ready.";
       },
       false},
      {"unknown status", [](Json& a) { a["status"] = "Draft"; }, false},
      {"message without its full stop", [](Json& a) { a["message"] = "Character draft created"; },
       false},
      {"message of another status", [](Json& a) { a["message"] = "Character is ready."; }, false},
      {"provider refusal with draft", [&](Json& a) { a["inputError"] = provider; }, true},
      {"provider refusal with failed",
       [&](Json& a) {
         a["status"] = "failed";
         a["message"] = "Character creation failed.";
         a["inputError"] = provider;
       },
       false},
      {"provider refusal with trailing space", [&](Json& a) { a["inputError"] = provider + " "; },
       false},
      {"65-byte time",
       [](Json& a) { a["updatedAt"] = "2026-01-05T10:00:00." + std::string(44, '0') + "Z"; },
       false},
      {"time with space, fraction and offset",
       [](Json& a) { a["updatedAt"] = "2026-01-05 10:00:00.25+01:00"; }, true},
      {"time without seconds", [](Json& a) { a["updatedAt"] = "2026-01-05T10:00Z"; }, false},
      {"unknown key", [](Json& a) { a["extra"] = 1; }, false},
      {"candidate with a fifth key",
       [](Json& a) {
         Json c = candidate(first_candidate, "A");
         c["size"] = 1;
         a["candidates"] = Json::array({c});
       },
       false},
      {"lower-case label",
       [](Json& a) { a["candidates"] = Json::array({candidate(first_candidate, "a")}); }, false},
      {"two-letter label",
       [](Json& a) { a["candidates"] = Json::array({candidate(first_candidate, "AB")}); }, false},
      {"label twice",
       [](Json& a) {
         a["candidates"] =
             Json::array({candidate(first_candidate, "A"), candidate(second_candidate, "A")});
       },
       false},
      {"id twice",
       [](Json& a) {
         a["candidates"] =
             Json::array({candidate(first_candidate, "A"), candidate(first_candidate, "B")});
       },
       false},
      {"one id in two cases",
       [](Json& a) {
         a["candidates"] = Json::array({candidate("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", "A"),
                                        candidate("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "B")});
       },
       true},
      {"candidate id not a UUID",
       [](Json& a) { a["candidates"] = Json::array({candidate("candidate-1", "A")}); }, false},
      {"selected without a selection",
       [](Json& a) { a["candidates"] = Json::array({candidate(first_candidate, "A", true)}); },
       false},
      {"selection naming no candidate",
       [](Json& a) {
         a["candidates"] = Json::array({candidate(first_candidate, "A")});
         a["selectedCandidateId"] = second_candidate;
       },
       false},
      {"selection with its candidate selected",
       [](Json& a) {
         a["candidates"] =
             Json::array({candidate(first_candidate, "A", true), candidate(second_candidate, "B")});
         a["selectedCandidateId"] = first_candidate;
       },
       true},
      {"selection without its flag",
       [](Json& a) {
         a["candidates"] =
             Json::array({candidate(first_candidate, "A"), candidate(second_candidate, "B")});
         a["selectedCandidateId"] = first_candidate;
       },
       false},
  };
  for (const Case& c : cases) {
    Json answer = status_answer("draft", "Character draft created.");
    c.change(answer);
    const auto status = fetch(answer);
    EXPECT_EQ(status.has_value(), c.accepted) << c.name;
    if (!status) {
      EXPECT_EQ(status.error(), Kind::InvalidResponse) << c.name;
    }
  }
  EXPECT_EQ(image_requests(), 0U) << "only a draft awaiting a selection has its images fetched";
}

TEST_F(StatusTest, FetchesCandidateImagesOnceAndDropsThemAfterTheSelection) {
  serve_images();
  const auto first = fetch(awaiting_selection());
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->candidates.size(), 2U);
  EXPECT_EQ(first->candidates[0].image_url,
            "data:image/png;base64," + crypto::base64_encode(first_png_));
  EXPECT_EQ(first->candidates[1].image_url,
            "data:image/png;base64," + crypto::base64_encode(second_png_));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[1].target, image_target(first_candidate));
  EXPECT_EQ(requests[2].target, image_target(second_candidate));
  EXPECT_EQ(requests[1].header("Authorization"), "Draft draft-token-1");

  ASSERT_TRUE(fetch(awaiting_selection()).has_value());
  EXPECT_EQ(image_requests(), 2U) << "the second read is served from the cache";

  Json selected = status_answer("generatingAnimations", "Creating character animations.");
  selected["candidates"] =
      Json::array({candidate(first_candidate, "A", true), candidate(second_candidate, "B")});
  selected["selectedCandidateId"] = first_candidate;
  const auto after_selection = fetch(selected);
  ASSERT_TRUE(after_selection.has_value());
  EXPECT_EQ(after_selection->candidates[0].image_url, first->candidates[0].image_url);
  EXPECT_EQ(after_selection->candidates[1].image_url, first->candidates[1].image_url);

  const auto later = fetch(selected);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->candidates[0].image_url, "");
  EXPECT_EQ(later->candidates[1].image_url, "");
  EXPECT_EQ(image_requests(), 2U);
}

TEST_F(StatusTest, RefusesCandidateImagesThatBreakTheirRules) {
  struct Case {
    const char* name;
    ScriptedAnswer image;
    std::string image_url;
  };
  const std::string relative = image_target(first_candidate).substr(1);
  const std::vector<Case> cases{
      {"content type with a parameter", png_answer(first_png_, "image/png; charset=binary"), ""},
      {"content type in capitals", png_answer(first_png_, "IMAGE/PNG"), ""},
      {"no content type",
       [&] {
         ScriptedAnswer a = png_answer(first_png_);
         a.headers.clear();
         return a;
       }(),
       ""},
      {"128 pixels", png_answer(png_text(128, 3)), ""},
      {"over 2 MiB", png_answer(std::string(2'097'153, 'x')), ""},
      {"address on another host", png_answer(first_png_),
       "https://localhost:" + std::to_string(server_.port()) + image_target(first_candidate)},
      {"address of another candidate", png_answer(first_png_), image_target(second_candidate)},
  };
  for (const Case& c : cases) {
    server_.script("GET", image_target(first_candidate), {c.image});
    Json answer = awaiting_selection();
    answer["candidates"] = Json::array({candidate(first_candidate, "A")});
    if (!c.image_url.empty()) answer["candidates"][0]["imageUrl"] = c.image_url;
    const auto status = fetch(answer);
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error(), Kind::InvalidResponse) << c.name;
  }
  server_.script("GET", image_target(first_candidate), {png_answer(first_png_)});
  Json relative_answer = awaiting_selection();
  relative_answer["candidates"] = Json::array({candidate(first_candidate, "A")});
  relative_answer["candidates"][0]["imageUrl"] = relative;
  EXPECT_TRUE(fetch(relative_answer).has_value())
      << "a relative address of the same image is accepted";
}

TEST_F(StatusTest, AnotherHostIsHarmlessWhenNoImageIsFetched) {
  Json answer = status_answer("generatingBase", "Creating base character options.");
  answer["candidates"] = Json::array({candidate(first_candidate, "A")});
  answer["candidates"][0]["imageUrl"] = "https://elsewhere.example/x.png";
  const auto status = fetch(answer);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->candidates[0].image_url, "");
}

TEST_F(StatusTest, KeepsAtMostEightImagesDroppingTheSmallestKeys) {
  const std::vector<std::string> drafts{
      "10000000-0000-4000-8000-000000000000", "20000000-0000-4000-8000-000000000000",
      "30000000-0000-4000-8000-000000000000", "40000000-0000-4000-8000-000000000000",
      "50000000-0000-4000-8000-000000000000"};
  for (const std::string& draft : drafts) {
    serve_images(draft);
    ASSERT_TRUE(fetch(awaiting_selection(draft), draft).has_value());
  }
  // Ten images went in; the first draft's two had the smallest keys.
  ASSERT_TRUE(fetch(awaiting_selection(drafts[4]), drafts[4]).has_value());
  EXPECT_EQ(image_requests(drafts[4]), 2U);
  ASSERT_TRUE(fetch(awaiting_selection(drafts[0]), drafts[0]).has_value());
  EXPECT_EQ(image_requests(drafts[0]), 4U);
  // Inserting them again dropped them at once: they are still the smallest keys.
  ASSERT_TRUE(fetch(awaiting_selection(drafts[0]), drafts[0]).has_value());
  EXPECT_EQ(image_requests(drafts[0]), 6U);
  ASSERT_TRUE(fetch(awaiting_selection(drafts[1]), drafts[1]).has_value());
  EXPECT_EQ(image_requests(drafts[1]), 2U);
}

}  // namespace
}  // namespace pelmoranth::character::client
