// Loopback HTTP(S) servers for tests of code that talks to a web service. Owns a certificate
// authority and a 127.0.0.1 certificate made at test start, one I/O thread per server, a script
// of answers per route and the record of every request. Takes one mutex around script and record;
// the test thread never waits on the server thread except when the server stops.
// Must never be linked into the program: it trusts everything it is told.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmoranth::test_support::https {

struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// A fresh CA and a leaf certificate for the IP address 127.0.0.1 signed by it.
[[nodiscard]] const TestCertificates& test_certificates();

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer. Headers are sent as given; Content-Length is added from the body unless
// `declared_length` overrides it (an empty text leaves the header out and closes the connection
// after the body).
struct ScriptedAnswer {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  std::optional<std::string> declared_length;
  std::chrono::milliseconds delay{0};
  // Sends only this many bytes of the body, then drops the connection without a TLS close.
  std::optional<std::size_t> cut_after;
  // Reads the request, then closes the connection before the status line, as a server does when
  // its keep-alive time runs out just as a request arrives.
  bool drop_before_status = false;

  [[nodiscard]] static ScriptedAnswer json(unsigned status, std::string body);
  [[nodiscard]] static ScriptedAnswer redirect(unsigned status, std::string location);
};

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
 public:
  enum class Transport { Https, PlainHttp };

  explicit LoopbackServer(Transport transport = Transport::Https);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "https://127.0.0.1:<port>" (or http), without a trailing slash.
  [[nodiscard]] std::string origin() const;

  // Answers for one method and target, in order; the last one repeats. An unscripted route gets
  // 404 with an empty body.
  void script(std::string method, std::string target, std::vector<ScriptedAnswer> answers);
  // Answers for one method and target made by `answer` from each request, for a service whose
  // answers follow what it was sent before. Runs on the server's thread under its lock: it must
  // not call the server. Replaces any script of the route.
  void respond(std::string method, std::string target,
               std::function<ScriptedAnswer(const RecordedRequest&)> answer);
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::size_t count(std::string_view method, std::string_view target) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmoranth::test_support::https
