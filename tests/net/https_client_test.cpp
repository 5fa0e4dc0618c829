// The HTTPS transport: redirects followed by hand only within the origin, one deadline for every
// hop, certificate checks, exactly the headers we mean to send, and broken bodies.
#include "net/https_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/url/parse.hpp>

#include <string>

#include "support/https/loopback_server.hpp"
#include "support/runtime/task_runner.hpp"

namespace pelmoranth::net {
namespace {

namespace https = pelmoranth::test_support::https;
using https::ScriptedAnswer;
using namespace std::chrono_literals;

// status holds either the HTTP status or the failure. body keeps what arrived before a failure, so
// a test can measure a body that broke off.
struct Outcome {
  std::expected<unsigned, HttpsFailure> status = 0U;
  std::string body;
};

// exchange drives the client's coroutines to their end through TaskRunner's run, so the tests read
// as plain blocking code. server_ is declared after io_ and is therefore destroyed first.
class HttpsClientTest : public ::testing::Test, public test_support::runtime::TaskRunner {
 protected:
  std::unique_ptr<HttpsClient> client_for(const https::LoopbackServer& server,
                                          std::chrono::milliseconds timeout = 5s,
                                          bool trust_test_ca = true) {
    // trusted_ca_pem stays empty unless trust_test_ca is set, which is how a test gets a client
    // that knows nothing of the test CA. The origin comes from the server passed in, and redirects
    // are judged against it.
    HttpsSettings settings{
        .trusted_ca_pem = std::nullopt, .timeout = timeout, .origin = server.origin()};
    if (trust_test_ca) settings.trusted_ca_pem = https::test_certificates().ca_pem;
    auto client = HttpsClient::create(std::move(settings), io_);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  // Sends one request and reads its whole answer. url must be an absolute URI, since the parse
  // result is dereferenced unchecked, and the same Authorization value goes out with each call.
  Outcome exchange(const HttpsClient& client, const std::string& url,
                   std::string_view method = "GET",
                   std::optional<std::string_view> body = std::nullopt) {
    HttpsRequest request;
    request.method = method;
    request.address = boost::urls::url(*boost::urls::parse_uri(url));
    request.authorization = "Draft secret";
    request.body = body;
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // this return expression ends. It must therefore finish inside run; handing the task out
    // instead would leave the captures dangling.
    return run([&]() -> runtime::Task<Outcome> {
      Outcome outcome;
      auto response = co_await client.send(request);
      if (!response) {
        outcome.status = std::unexpected(response.error());
        co_return outcome;
      }
      outcome.status = response->status();
      // An empty chunk marks the end of the body. A failed chunk replaces the status already
      // stored, so a 200 whose body breaks off is reported as the failure.
      for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
          outcome.status = std::unexpected(chunk.error());
          break;
        }
        if (chunk->empty()) break;
        outcome.body.append(*chunk);
      }
      co_return outcome;
    }());
  }

  std::shared_ptr<boost::asio::thread_pool> io_ = std::make_shared<boost::asio::thread_pool>(2);
  https::LoopbackServer server_;
};

TEST_F(HttpsClientTest, FollowsRedirectsOnlyWithinTheOrigin) {
  https::LoopbackServer other_port;
  https::LoopbackServer plain(https::LoopbackServer::Transport::PlainHttp);
  struct Case {
    const char* name;
    std::string location;
    // 200 means the redirect was followed to /next; 302 means it was handed back to the caller as
    // it came.
    unsigned expected_status;
  };
  const std::vector<Case> cases{
      {"same origin, other path", "/next", 200},
      {"same origin, absolute", server_.origin() + "/next", 200},
      {"plain http on the same host", "http://127.0.0.1:" + std::to_string(plain.port()) + "/next",
       302},
      {"http with the same port", "http://127.0.0.1:" + std::to_string(server_.port()) + "/next",
       302},
      {"another host name", "https://localhost:" + std::to_string(server_.port()) + "/next", 302},
      {"another port", other_port.origin() + "/next", 302},
  };
  // The other two servers can answer /next as well, so a redirect wrongly followed to them can
  // show up as 200 and not pass for the expected 302.
  server_.script("GET", "/next", {ScriptedAnswer::json(200, "{}")});
  other_port.script("GET", "/next", {ScriptedAnswer::json(200, "{}")});
  plain.script("GET", "/next", {ScriptedAnswer::json(200, "{}")});
  const auto client = client_for(server_);
  for (const Case& c : cases) {
    server_.script("GET", "/start", {ScriptedAnswer::redirect(302, c.location)});
    const Outcome outcome = exchange(*client, server_.origin() + "/start");
    ASSERT_TRUE(outcome.status.has_value()) << c.name;
    EXPECT_EQ(*outcome.status, c.expected_status) << c.name;
  }
  // The status alone would not reveal a request that was sent to a foreign server and then
  // discarded, so the servers' own records are checked too.
  EXPECT_EQ(other_port.requests().size(), 0U);
  EXPECT_EQ(plain.requests().size(), 0U);
}

// The chain is /a to /b to /c, and the third redirect is the answer. The three codes differ, so
// the 302 can only be the one from /c.
TEST_F(HttpsClientTest, FollowsTwoRedirectsAndReturnsTheThird) {
  server_.script("GET", "/a", {ScriptedAnswer::redirect(307, "/b")});
  server_.script("GET", "/b", {ScriptedAnswer::redirect(301, "/c")});
  server_.script("GET", "/c", {ScriptedAnswer::redirect(302, "/d")});
  server_.script("GET", "/d", {ScriptedAnswer::json(200, "{}")});
  const Outcome outcome = exchange(*client_for(server_), server_.origin() + "/a");
  ASSERT_TRUE(outcome.status.has_value());
  EXPECT_EQ(*outcome.status, 302U);
  EXPECT_EQ(server_.count("GET", "/c"), 1U);
  EXPECT_EQ(server_.count("GET", "/d"), 0U);
}

TEST_F(HttpsClientTest, KeepsMethodAndBodyOn307AndTurnsPostIntoGetOn303) {
  server_.script("POST", "/keep", {ScriptedAnswer::redirect(307, "/kept")});
  server_.script("POST", "/kept", {ScriptedAnswer::json(200, "{}")});
  server_.script("POST", "/see", {ScriptedAnswer::redirect(303, "/seen")});
  server_.script("GET", "/seen", {ScriptedAnswer::json(200, "{}")});
  const auto client = client_for(server_);
  EXPECT_EQ(exchange(*client, server_.origin() + "/keep", "POST", R"({"a":1})").status, 200U);
  EXPECT_EQ(exchange(*client, server_.origin() + "/see", "POST", R"({"a":1})").status, 200U);
  // Two exchanges of two hops give four requests in order: 0 is /keep, 1 is /kept, 2 is /see and 3
  // is /seen.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[1].body, R"({"a":1})");
  EXPECT_EQ(requests[1].header("Authorization"), "Draft secret");
  EXPECT_EQ(requests[3].method, "GET");
  EXPECT_EQ(requests[3].body, "");
}

// Each hop takes 250 ms, which fits into 400 ms, but together they need 500 ms. A timer restarted
// at each hop would let this exchange end with 200.
TEST_F(HttpsClientTest, OneDeadlineCoversEveryHop) {
  ScriptedAnswer slow_redirect = ScriptedAnswer::redirect(302, "/slow-end");
  slow_redirect.delay = 250ms;
  ScriptedAnswer slow_end = ScriptedAnswer::json(200, "{}");
  slow_end.delay = 250ms;
  server_.script("GET", "/slow", {slow_redirect});
  server_.script("GET", "/slow-end", {slow_end});
  const Outcome outcome = exchange(*client_for(server_, 400ms), server_.origin() + "/slow");
  EXPECT_EQ(outcome.status, std::unexpected(HttpsFailure::NoAnswer));
}

TEST_F(HttpsClientTest, RefusesAServerItsCaStoreDoesNotTrust) {
  server_.script("GET", "/", {ScriptedAnswer::json(200, "{}")});
  const Outcome outcome = exchange(*client_for(server_, 5s, false), server_.origin() + "/");
  EXPECT_EQ(outcome.status, std::unexpected(HttpsFailure::NoAnswer));
  // NoAnswer is also what a timeout gives, so the empty request list is what shows that nothing,
  // the Authorization header included, was sent before the certificate was refused.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpsClientTest, SendsOnlyTheHeadersItMeans) {
  server_.script("PUT", "/upload", {ScriptedAnswer::json(200, "{}")});
  // 3,145,728 bytes, large enough to bring out an Expect header where an HTTP library adds one to
  // big uploads.
  const std::string image(std::size_t{3} * 1024 * 1024, 'x');
  EXPECT_EQ(exchange(*client_for(server_), server_.origin() + "/upload", "PUT", image).status,
            200U);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].body.size(), image.size());
  EXPECT_FALSE(requests[0].header("Content-Type").has_value());
  EXPECT_FALSE(requests[0].header("Accept").has_value());
  EXPECT_FALSE(requests[0].header("Expect").has_value());
  EXPECT_FALSE(requests[0].header("User-Agent").has_value());
  EXPECT_EQ(requests[0].header("Authorization"), "Draft secret");
}

// The 200 arrives intact and the body fails later, after at most 40,000 of its 100,000 bytes, so
// Stream has to displace a status that was already good.
TEST_F(HttpsClientTest, ReportsABodyCutMidStream) {
  ScriptedAnswer cut = ScriptedAnswer::json(200, std::string(100'000, 'a'));
  cut.cut_after = 40'000;
  server_.script("GET", "/cut", {cut});
  const Outcome outcome = exchange(*client_for(server_), server_.origin() + "/cut");
  EXPECT_EQ(outcome.status, std::unexpected(HttpsFailure::Stream));
  // This is an upper bound because how much of the sent data reaches the caller before the break
  // depends on timing.
  EXPECT_LE(outcome.body.size(), 40'000U);
}

// Here the closed connection is the body's proper end: all 70,000 bytes arrive and the status
// stays 200, unlike the cut body above.
TEST_F(HttpsClientTest, ReadsABodyEndedByClosingTheConnection) {
  ScriptedAnswer unsized = ScriptedAnswer::json(200, std::string(70'000, 'b'));
  unsized.declared_length = "";
  server_.script("GET", "/unsized", {unsized});
  const Outcome outcome = exchange(*client_for(server_), server_.origin() + "/unsized");
  EXPECT_EQ(outcome.status, 200U);
  EXPECT_EQ(outcome.body.size(), 70'000U);
}

}  // namespace
}  // namespace pelmoranth::net
