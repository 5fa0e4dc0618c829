// One HTTPS client: libcurl with OpenSSL, TLS 1.2 or later, HTTP/1.1, a shared connection pool,
// one deadline for a whole exchange (every hop and the whole body), and redirects followed by hand
// only within the origin it was built for. Blocking curl work runs on a small I/O pool so the
// runtime's workers never wait on the network. Certificates are always checked: a test hands its
// CA to the settings, and nothing turns verification off. Never enables curl's verbose output.
// The character web service's client and the update facility both talk through it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelmoranth::net {

enum class HttpsFailure {
  NoAnswer,  // connection, TLS or time-out before a status arrived
  BadHead,   // a status arrived but its header fields could not be read (curl refused them)
  Stream,    // the body broke off or the deadline passed while it streamed
  Setup,     // the client could not be built
};

struct HttpsSettings {
  std::optional<std::string> trusted_ca_pem;  // none: the system's CA store
  std::chrono::milliseconds timeout{};
  std::string origin;  // redirects are followed only to this origin
};

struct HttpsRequest {
  std::string_view method;
  boost::urls::url address;
  std::string_view authorization;  // the whole header value; empty: no Authorization header
  std::optional<std::string_view> content_type;
  std::optional<std::string_view> body;
};

struct Exchange;

class HttpsResponse {
 public:
  explicit HttpsResponse(std::shared_ptr<Exchange> exchange);

  [[nodiscard]] unsigned status() const;
  // The first value of a header, by case-insensitive name.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The next piece of the body, valid until the next call; an empty piece marks the end.
  [[nodiscard]] boost::asio::awaitable<std::expected<std::string_view, HttpsFailure>> next_chunk();

 private:
  std::shared_ptr<Exchange> exchange_;
};

struct CurlShared;

class HttpsClient {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<HttpsClient>, HttpsFailure> create(
      HttpsSettings settings, std::shared_ptr<boost::asio::thread_pool> io);
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // The request is copied before the first suspension; the response may be read only while this
  // client lives.
  [[nodiscard]] boost::asio::awaitable<std::expected<HttpsResponse, HttpsFailure>> send(
      const HttpsRequest& request) const;

 private:
  HttpsClient(HttpsSettings settings, std::shared_ptr<CurlShared> shared,
              std::shared_ptr<boost::asio::thread_pool> io);

  std::shared_ptr<const HttpsSettings> settings_;
  std::shared_ptr<CurlShared> shared_;
  std::shared_ptr<boost::asio::thread_pool> io_;
};

}  // namespace pelmoranth::net
