#include "support/https/loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace pelmoranth::test_support::https {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b,
                            [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string reason_of(unsigned status) {
  const std::string_view reason = http::obsolete_reason(http::int_to_status(status));
  return reason.empty() ? std::string("Status") : std::string(reason);
}

std::string head_of(const ScriptedAnswer& answer) {
  std::string head =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers)
    head.append(name).append(": ").append(value).append("\r\n");
  // An unset declared_length gives the true body size, and a set one is written as it stands: a
  // 3-byte body with "10" leaves the client waiting for 7 more. An empty one omits Content-Length
  // and announces a close, so the end of the connection marks the end of the body.
  const std::string length = answer.declared_length.value_or(std::to_string(answer.body.size()));
  if (!length.empty()) head += "Content-Length: " + length + "\r\n";
  if (length.empty()) head += "Connection: close\r\n";
  return head + "\r\n";
}

}  // namespace

ScriptedAnswer ScriptedAnswer::json(unsigned status, std::string body) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

ScriptedAnswer ScriptedAnswer::redirect(unsigned status, std::string location) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.headers = {{"Location", std::move(location)}};
  return answer;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

struct LoopbackServer::State {
  Transport transport;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Guards routes, responders and recorded; transport and tls are set before the thread starts.
  mutable std::mutex mutex;
  // Shared, not copied per request: a scripted package may be 16 MiB.
  std::map<std::pair<std::string, std::string>, std::deque<std::shared_ptr<const ScriptedAnswer>>>
      routes;
  std::map<std::pair<std::string, std::string>,
           std::function<ScriptedAnswer(const RecordedRequest&)>>
      responders;
  std::vector<RecordedRequest> recorded;

  std::shared_ptr<const ScriptedAnswer> next_answer(const RecordedRequest& request) {
    const std::lock_guard lock(mutex);
    // Recording comes first, so a request that is then dropped or cut still shows in requests().
    recorded.push_back(request);
    if (auto responder = responders.find({request.method, request.target});
        responder != responders.end()) {
      // The responder runs with the mutex held and must not call this server's script(),
      // respond(), requests() or count(), which would lock it again.
      return std::make_shared<const ScriptedAnswer>(responder->second(request));
    }
    auto found = routes.find({request.method, request.target});
    if (found == routes.end() || found->second.empty()) {
      auto not_found = std::make_shared<ScriptedAnswer>();
      not_found->status = 404;
      return not_found;
    }
    auto answer = found->second.front();
    // The last answer stays and repeats: with A and B scripted, the requests get A, B, B and so
    // on.
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& socket) {
    // Outlives each request's parser, because a read may already have brought in the start of the
    // next request on this connection.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t{64} * 1024 * 1024);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      const auto& message = parser.get();
      RecordedRequest request{
          std::string(message.method_string()), std::string(message.target()), {}, message.body()};
      for (const auto& field : message)
        request.headers.emplace_back(field.name_string(), field.value());
      // The shared pointer keeps the answer alive across the waits below even if script() replaces
      // the route meanwhile.
      const auto scripted = next_answer(request);
      const ScriptedAnswer& answer = *scripted;
      if (answer.drop_before_status) {
        socket.close();
        co_return;
      }
      if (answer.delay.count() > 0) {
        asio::steady_timer timer(io, answer.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // The temporary head string lives until the whole co_await expression ends, so its buffer
      // stays valid during the write.
      co_await asio::async_write(stream, asio::buffer(head_of(answer)), asio::use_awaitable);
      // Unless declared_length says otherwise, the head still states the full length: a 10-byte
      // body with cut_after 4 sends 4 bytes and closes, while cut_after 20 sends all 10 and still
      // closes.
      const std::size_t sent =
          std::min(answer.body.size(), answer.cut_after.value_or(answer.body.size()));
      co_await asio::async_write(stream, asio::buffer(answer.body.data(), sent),
                                 asio::use_awaitable);
      if (answer.cut_after) {
        socket.close();
        co_return;
      }
      // Returning with the socket open lets session() shut TLS down in order, which marks the end
      // of a body sent without a length.
      if (answer.declared_length && answer.declared_length->empty()) co_return;
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    try {
      // Without it a head and body written apart wait for the peer's delayed acknowledgement.
      socket.set_option(tcp::no_delay(true));
      if (transport == Transport::PlainHttp) {
        co_await serve(socket, socket);
        co_return;
      }
      // Holds the socket by reference, so serve() can close it underneath TLS and the client sees
      // a cut without close_notify.
      asio::ssl::stream<tcp::socket&> stream(socket, tls);
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      co_await serve(stream, socket);
      if (socket.is_open()) co_await stream.async_shutdown(asio::use_awaitable);
    } catch (const std::exception&) {
      // The peer went away or the script cut the connection: nothing to report.
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // The sessions share one thread and take turns when they wait, so a delayed answer does not
      // hold up the others.
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

LoopbackServer::LoopbackServer(Transport transport) : state_(std::make_unique<State>()) {
  state_->transport = transport;
  if (transport == Transport::Https) {
    const TestCertificates& certificates = test_certificates();
    state_->tls.use_certificate_chain(asio::buffer(certificates.server_certificate_pem));
    state_->tls.use_private_key(asio::buffer(certificates.server_key_pem), asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Must be queued before run() starts, since run() returns at once when there is no work.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  // Ends run() even with open connections or pending timers; the thread must be joined before
  // State, which it uses, is destroyed.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t LoopbackServer::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string LoopbackServer::origin() const {
  const char* scheme = state_->transport == Transport::Https ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port());
}

void LoopbackServer::script(std::string method, std::string target,
                            std::vector<ScriptedAnswer> answers) {
  const std::lock_guard lock(state_->mutex);
  // script() and respond() each remove the other's entry, so the latest call for a method and
  // target decides. An empty answer list leaves an empty queue, which next_answer() turns into a
  // 404.
  state_->responders.erase({method, target});
  auto& queue = state_->routes[{std::move(method), std::move(target)}];
  queue.clear();
  for (ScriptedAnswer& answer : answers)
    queue.push_back(std::make_shared<const ScriptedAnswer>(std::move(answer)));
}

void LoopbackServer::respond(std::string method, std::string target,
                             std::function<ScriptedAnswer(const RecordedRequest&)> answer) {
  const std::lock_guard lock(state_->mutex);
  state_->routes.erase({method, target});
  state_->responders[{std::move(method), std::move(target)}] = std::move(answer);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->recorded;
}

std::size_t LoopbackServer::count(std::string_view method, std::string_view target) const {
  const std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      state_->recorded,
      [&](const RecordedRequest& r) { return r.method == method && r.target == target; }));
}

}  // namespace pelmoranth::test_support::https
