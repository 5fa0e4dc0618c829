// A character web-service client pointed at a loopback HTTPS server that it trusts through the
// test CA, with the server's scripted answers and recorded requests at hand.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "character/client/client.hpp"
#include "support/https/loopback_server.hpp"
#include "support/runtime/task_runner.hpp"

namespace pelmoranth::test_support::character_client {

namespace https = pelmoranth::test_support::https;
using https::ScriptedAnswer;
using Kind = character::client::CharacterApiErrorKind;
using Json = nlohmann::ordered_json;
// The error is the bare kind, so a test compares it with a Kind directly and does not depend on
// message text.
template <class T>
using Expected = std::expected<T, Kind>;

inline constexpr std::string_view draft_id = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
inline constexpr std::string_view draft_token = "draft-token-1";

// runtime_ comes from the TaskRunner base, which is built before server_ and destroyed after it.
class ClientFixture : public ::testing::Test, public test_support::runtime::TaskRunner {
 protected:
  // The timeouts are parameters so that a test of slow answers can pass short ones instead of
  // waiting for seconds.
  std::shared_ptr<const character::client::CharacterApiClient> make_client(
      std::chrono::milliseconds request_timeout = std::chrono::seconds(5),
      std::chrono::milliseconds download_timeout = std::chrono::seconds(10)) {
    character::client::ClientEnvironment environment;
    environment.runtime = runtime_;
    environment.clock = runtime_->clock();
    // Without the test CA the client would refuse the loopback server's certificate and no request
    // would get through.
    environment.trusted_ca_pem = https::test_certificates().ca_pem;
    environment.request_timeout = request_timeout;
    environment.download_timeout = download_timeout;
    // The base address ends in a slash on purpose: targets must still reach the server as
    // "/v1/...", without a doubled slash.
    auto client =
        character::client::parse_api_base_url(server_.origin() + "/", std::move(environment));
    // Throwing fails the test here, before a missing client can be used.
    if (!client) throw std::runtime_error("the test client could not be built");
    return *client;
  }

  // "/v1/characters/<draft>" followed by `tail`, as the server sees the target.
  static std::string draft_target(std::string_view tail, std::string_view id = draft_id) {
    // With the tail "/x" this gives "/v1/characters/6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f/x".
    return "/v1/characters/" + std::string(id) + std::string(tail);
  }

  static ScriptedAnswer json_answer(const Json& body, unsigned status = 200) {
    return ScriptedAnswer::json(status, body.dump());
  }

  https::LoopbackServer server_;
};

}  // namespace pelmoranth::test_support::character_client
