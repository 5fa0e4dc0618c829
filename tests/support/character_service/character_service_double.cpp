// A character web service on 127.0.0.1 for tests that drive the real program: it holds one draft
// and answers its status by what it was sent before (no details yet, then the base image being
// made, then two candidates; once one is chosen, the animations, the package and ready), serves the
// two candidate images, the download authorization, a package signed by a key made at start, and
// the import confirmation.
//
// Usage: pelmoranth_character_service_double <folder> <character id>
// Writes the CA that signed its certificate, its signing key's PEM and a small PNG for the user's
// reference image into <folder>, then prints one JSON line: {"origin", "caFile", "signingKeyFile",
// "signingKeyId", "referenceFile", "candidates"}. Each line
// "requests" read from standard input is answered with one JSON line listing what it was sent; at
// the end of its input it stops.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "records/wire.hpp"
#include "support/https/loopback_server.hpp"
#include "support/packages/package_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace https = pelmoranth::test_support::https;
namespace packages = pelmoranth::test_support::packages;
using Json = nlohmann::ordered_json;

constexpr std::string_view candidate_a = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view candidate_b = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view signing_key_id = "loopback-test-key";
constexpr std::string_view updated_at = "2026-01-05T10:00:00Z";

// Where the draft is, as the service sees it. Touched only by the server's one thread.
struct Draft {
  enum class Stage { AwaitingDetails, Generating, Chosen };
  Stage stage = Stage::AwaitingDetails;
  unsigned reads_in_stage = 0;
  std::string chosen;
};

class Service {
 public:
  explicit Service(std::string character_id) : id_(std::move(character_id)) {}

  [[nodiscard]] std::string target(std::string_view tail) const {
    return "/v1/characters/" + id_ + std::string(tail);
  }

  void script(https::LoopbackServer& server, const packages::TestSigner& signer) {
    auto draft = std::make_shared<Draft>();
    server.respond("GET", target("/status"), [this, draft](const https::RecordedRequest&) {
      return json_answer(status_of(*draft));
    });
    server.respond("PATCH", target("/inputs"), [this, draft](const https::RecordedRequest&) {
      enter(*draft, Draft::Stage::Generating);
      return json_answer({{"characterId", id_}, {"inputRevision", 1}, {"updatedAt", updated_at}});
    });
    server.script("PUT", target("/reference"),
                  {json_answer({{"characterId", id_}, {"inputRevision", 2}, {"uploaded", true}})});
    server.respond(
        "POST", target("/selection"), [this, draft](const https::RecordedRequest& request) {
          const Json body = Json::parse(request.body, nullptr, false);
          const std::string chosen = body.is_object() ? body.value("candidateId", "") : "";
          if (chosen != candidate_a && chosen != candidate_b) return json_answer({}, 400);
          enter(*draft, Draft::Stage::Chosen);
          draft->chosen = chosen;
          return json_answer({{"characterId", id_}, {"selectedCandidateId", chosen}});
        });
    for (const auto& [candidate, seed] : {std::pair{candidate_a, 1U}, std::pair{candidate_b, 2U}}) {
      server.script("GET", target("/candidates/" + std::string(candidate) + "/image"),
                    {binary_answer(packages::rgba_png(256, 256, seed), "image/png")});
    }
    server.script("POST", target("/download-authorization"),
                  {json_answer({{"characterId", id_},
                                {"downloadToken", "download-secret"},
                                {"expiresAt", "2030-01-01T00:00:00Z"}})});
    auto package = packages::make_package(64, id_);
    package.manifest["signingKeyId"] = signing_key_id;
    package.signature = signer.sign(package.manifest_bytes());
    server.script("GET", "/v1/packages/download",
                  {binary_answer(package.build(), "application/vnd.pelmoranth.character+zip")});
    server.script("POST", target("/import-complete"), {json_answer({{"imported", true}})});
  }

 private:
  static void enter(Draft& draft, Draft::Stage stage) {
    if (draft.stage >= stage) return;
    draft.stage = stage;
    draft.reads_in_stage = 0;
  }

  Json status_of(Draft& draft) const {
    const unsigned reads = draft.reads_in_stage++;
    switch (draft.stage) {
      case Draft::Stage::AwaitingDetails:
        return status("draft");
      case Draft::Stage::Generating:
        if (reads == 0) return status("generatingBase");
        return status("awaitingSelection", candidates(""));
      case Draft::Stage::Chosen:
        if (reads == 0)
          return status("generatingAnimations", candidates(draft.chosen), draft.chosen);
        if (reads == 1) return status("packaging");
        return status("ready");
    }
    return status("failed");
  }

  Json candidates(std::string_view chosen) const {
    Json list = Json::array();
    for (const auto& [candidate, label] :
         {std::pair{candidate_a, "A"}, std::pair{candidate_b, "B"}}) {
      list.push_back({{"id", candidate},
                      {"label", label},
                      {"imageUrl", target("/candidates/" + std::string(candidate) + "/image")},
                      {"selected", candidate == chosen}});
    }
    return list;
  }

  Json status(std::string_view name, Json candidates = Json::array(),
              std::string_view chosen = {}) const {
    const auto parsed = pelmoranth::records::parse_draft_public_status(name);
    return {{"characterId", id_},
            {"status", name},
            {"message", pelmoranth::records::draft_public_status_message(parsed.value())},
            {"inputError", nullptr},
            {"candidates", std::move(candidates)},
            {"rerollAvailable", true},
            {"selectedCandidateId", chosen.empty() ? Json(nullptr) : Json(chosen)},
            {"ready", name == "ready"},
            {"updatedAt", updated_at}};
  }

  static https::ScriptedAnswer json_answer(const Json& body, unsigned code = 200) {
    return https::ScriptedAnswer::json(code, body.dump());
  }

  static https::ScriptedAnswer binary_answer(const packages::Bytes& bytes, std::string type) {
    https::ScriptedAnswer answer;
    answer.headers = {{"Content-Type", std::move(type)}};
    answer.body.assign(bytes.begin(), bytes.end());
    return answer;
  }

  std::string id_;
};

// What the service was sent: JSON bodies as they came, other bodies by their size.
Json requests_seen(const https::LoopbackServer& server) {
  Json seen = Json::array();
  for (const auto& request : server.requests()) {
    Json entry = {{"method", request.method}, {"target", request.target}};
    const auto type = request.header("Content-Type");
    if (type && type->starts_with("application/json"))
      entry["body"] = Json::parse(request.body, nullptr, false);
    else
      entry["bytes"] = request.body.size();
    seen.push_back(std::move(entry));
  }
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pelmoranth_character_service_double <folder> <character id>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const auto signer = packages::TestSigner::fresh();
  https::LoopbackServer server;
  Service service(argv[2]);
  service.script(server, signer);

  const fs::path ca_file = folder / "character-service-ca.pem";
  const fs::path key_file = folder / "character-signing-key.pem";
  packages::write_file(ca_file, https::test_certificates().ca_pem);
  packages::write_file(key_file, signer.pem());
  // A small picture for the user's reference image.
  const fs::path reference_file = folder / "reference.png";
  packages::write_file(reference_file, packages::rgba_png(40, 30, 7));
  std::cout << Json{{"origin", server.origin()},
                    {"caFile", ca_file.string()},
                    {"signingKeyFile", key_file.string()},
                    {"signingKeyId", signing_key_id},
                    {"referenceFile", reference_file.string()},
                    {"candidates", {candidate_a, candidate_b}}}
                   .dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "requests") std::cout << requests_seen(server).dump() << std::endl;
  }
  return 0;
}
