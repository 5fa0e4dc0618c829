/*
 * Sends an HTTPS request through libcurl and returns the status, the header fields and a body read
 * in pieces, while the caller waits in a coroutine. HttpsClient::send copies the request, then
 * run_to_head drives curl on the I/O pool until a final head is in, following permitted redirects
 * hop by hop. The HttpsResponse shares the Exchange, and next_chunk drives the same transfer
 * further. One deadline, set when the Exchange is made, covers the hops and the body. An Exchange
 * has no lock, so calls on it must follow one another; CurlShared is locked, because exchanges on
 * different threads use it at once.
 */
#include "net/https_client.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/secure_bytes.hpp"
#include "net/addresses.hpp"
#include "run_blocking.hpp"

namespace pelmoranth::net {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using crypto::SecureBytes;

// The TLS sessions and DNS cache that every exchange of one client shares. Connections are not
// shared: see Exchange::configure.
struct CurlShared {
  CURLSH* share = nullptr;
  // One mutex for each kind of data curl can share, indexed by curl_lock_data, so a DNS lookup
  // does not wait for a TLS session lookup.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  CurlShared() = default;
  // curl keeps the address of this object as the user pointer of its lock callbacks, so the object
  // must stay where it was created.
  CurlShared(const CurlShared&) = delete;
  CurlShared& operator=(const CurlShared&) = delete;
  ~CurlShared() {
    // curl_share_cleanup calls the lock callbacks itself. The mutexes still exist here, because
    // members are destroyed only after the destructor body has run.
    if (share != nullptr) curl_share_cleanup(share);
  }
};

namespace {

// The access mode is ignored: a plain mutex serves shared and exclusive requests alike, which
// unlock_shared relies on, since curl does not tell it which mode was taken.
void lock_shared(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* user) {
  static_cast<CurlShared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
}

void unlock_shared(CURL* /*easy*/, curl_lock_data data, void* user) {
  static_cast<CurlShared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
}

bool initialise_curl() {
  // A function-local static runs the global initialisation once even when several threads arrive
  // together. A failure is remembered too, so later calls return false without trying again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::shared_ptr<CurlShared> make_shared_state() {
  auto shared = std::make_shared<CurlShared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return nullptr;
  // The user pointer and both callbacks are set before any data is marked as shared. If one option
  // fails, dropping the local pointer frees the half-configured handle through ~CurlShared.
  const bool ok =
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_shared) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_shared) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  return ok ? shared : nullptr;
}

// Compares ASCII names without regard to case, so "location" matches "Location". The bytes are
// taken as unsigned char because std::tolower is undefined for negative values.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are stripped only at the back: " text/html\r\n" becomes "text/html", and a bare
  // "\r\n" becomes empty, which is how on_header recognises the end of a head.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What one hop sends. Owned copies: a hop may outlive the coroutine frame that asked for it.
struct Target {
  std::string method;
  boost::urls::url address;
  std::optional<std::string> content_type;
  std::optional<std::string> body;
};

// Built outside any coroutine: GCC 12 mis-moves strings in aggregates initialised inside one.
Target first_hop(const HttpsRequest& request) {
  Target target;
  target.method = request.method;
  target.address = request.address;
  if (request.content_type) target.content_type = std::string(*request.content_type);
  if (request.body) target.body = std::string(*request.body);
  return target;
}

// NUL-terminated, so that curl copies it straight from the wiped buffer.
SecureBytes authorization_line(std::string_view value) {
  const std::string_view prefix = "Authorization: ";
  SecureBytes line;
  // Reserving the full size first means the buffer never grows and leaves no earlier copy behind.
  // For the value "Bearer abc" that is 15 + 10 + 1 = 26 bytes.
  line.reserve(prefix.size() + value.size() + 1);
  line.insert(line.end(), prefix.begin(), prefix.end());
  line.insert(line.end(), value.begin(), value.end());
  line.push_back('\0');
  return line;
}

}  // namespace

// The state of one request across its redirects. The pool threads change it inside run_to_head and
// next_chunk; the curl callbacks run within those calls, on the same thread. Once the head is
// complete, status and fields stay fixed for the reader.
struct Exchange {
  std::shared_ptr<CurlShared> shared;
  std::shared_ptr<const HttpsSettings> settings;
  // Raw: an exchange must never hold the last reference to the pool it runs on.
  asio::thread_pool* io;
  SecureBytes authorization_line;
  // A fixed point in time, not a duration per hop: waiting for a pool thread, redirects and slow
  // reading of the body all use up the same allowance.
  Clock::time_point deadline;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  unsigned status = 0;
  bool head_complete = false;
  std::vector<std::pair<std::string, std::string>> fields;
  // curl appends to pending, while the view given to the reader points into delivered. next_chunk
  // swaps the two, so a piece changes hands without being copied.
  SecureBytes pending;
  SecureBytes delivered;
  bool done = false;
  bool paused = false;
  CURLcode result = CURLE_OK;

  // Members are initialised in declaration order, so settings is already filled when deadline
  // reads settings->timeout; the parameter has been moved from by then.
  Exchange(std::shared_ptr<CurlShared> shared_state,
           std::shared_ptr<const HttpsSettings> client_settings, asio::thread_pool* io_pool)
      : shared(std::move(shared_state)),
        settings(std::move(client_settings)),
        io(io_pool),
        deadline(Clock::now() + settings->timeout) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    // Runs before the member shared is released: the easy handle must be detached and freed while
    // the share handle it uses still exists.
    close_hop();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Ends the current hop and resets everything that belongs to it. The multi handle, the deadline,
  // the authorization line and the delivered piece survive, since they belong to the whole
  // exchange.
  void close_hop() {
    if (easy != nullptr) {
      // The easy handle leaves the multi handle before it is freed, and the header list goes last
      // because curl does not copy it and the easy handle refers to it until then.
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    for (curl_slist* node = header_list; node != nullptr; node = node->next) {
      sodium_memzero(node->data, std::char_traits<char>::length(node->data));
    }
    curl_slist_free_all(header_list);
    header_list = nullptr;
    status = 0;
    head_complete = false;
    fields.clear();
    pending.clear();
    done = false;
    paused = false;
    result = CURLE_OK;
  }

  // curl calls this once per header line, including status lines, the blank line that ends a head,
  // and trailers after a chunked body.
  static std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    const std::string_view line(buffer, size * count);
    if (line.starts_with("HTTP/")) {
      // A new status line starts a new head, so fields of an interim answer such as 103 do not mix
      // with those of the final one.
      self.fields.clear();
      const std::size_t space = line.find(' ');
      self.status = 0;
      // Reads at most three digits after the first space. In "HTTP/1.1 404 Not Found" the space is
      // at index 8, so indices 9 to 11 give 4, 40 and 404. Without a space the status stays 0.
      for (std::size_t i = space + 1;
           space != std::string_view::npos && i < line.size() && i < space + 4; ++i) {
        if (std::isdigit(static_cast<unsigned char>(line[i])) == 0) break;
        self.status = self.status * 10 + static_cast<unsigned>(line[i] - '0');
      }
    } else if (trim(line).empty()) {
      // The blank line after a 1xx head does not count: a 100 Continue is followed by the real
      // answer, and run_to_head must go on waiting for it.
      if (self.status >= 200) self.head_complete = true;
    } else if (!self.head_complete) {
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        self.fields.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(trim(line.substr(colon + 1))));
      }
    }
    return size * count;
  }

  // Pieces of a few hundred KiB keep the hand-offs between threads few and the memory small:
  // once a piece is full, curl holds the rest until the reader asks for more.
  static constexpr std::size_t piece_bytes = std::size_t{256} * 1024;

  static std::size_t on_body(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    // Refusing takes none of the bytes: curl keeps them and offers them again after the transfer
    // is resumed. The size is tested before the append, so a piece can exceed piece_bytes by part
    // of one write. With writes of 16 KiB, the 16th fills pending to 262144 bytes and a 17th is
    // held back.
    if (self.pending.size() >= piece_bytes) {
      self.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self.pending.insert(self.pending.end(), buffer, buffer + size * count);
    return size * count;
  }

  // curl keeps its own copy of the line, which close_hop wipes.
  bool add_header(const char* line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so header_list is
    // overwritten only on success and close_hop can still free it.
    curl_slist* grown = curl_slist_append(header_list, line);
    if (grown == nullptr) return false;
    header_list = grown;
    return true;
  }

  bool add_header(const std::string& line) { return add_header(line.c_str()); }

  // Runs again for each hop, so the authorization line goes to redirect targets as well; the
  // origin check in redirect_from limits where that can be.
  bool set_headers(const Target& target) {
    if (!authorization_line.empty() && !add_header(authorization_line.data())) return false;
    // curl would otherwise add an Accept, an Expect or a form Content-Type of its own.
    if (!add_header("Accept:") || !add_header("Expect:")) return false;
    if (target.body)
      return add_header(target.content_type ? "Content-Type: " + *target.content_type
                                            : "Content-Type:");
    return true;
  }

  bool configure(const Target& target) {
    // Only what is left of the deadline is given to the hop: with a timeout of 30 s and 12 s
    // already spent, curl gets 18000 ms.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, target.address.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    // curl must not follow redirects itself, because run_to_head has to apply the rules of
    // redirect_from to each one.
    ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                                static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    // This sets the lowest accepted version; TLS 1.3 can still be negotiated.
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                                static_cast<long>(CURL_SSLVERSION_TLSv1_2)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Keeps curl from using signals for its timeouts, which would not work with transfers on
    // several pool threads.
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Without this, a proxy's answer to CONNECT would reach on_header, and its 200 and blank line
    // would pass for the head of the real answer.
    ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    // At least 1 ms, because curl takes 0 to mean no time limit at all.
    ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                                std::max<long>(1L, static_cast<long>(remaining))) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_SHARE, shared->share) == CURLE_OK;
    // Each request on a connection of its own. libcurl silently sends a request again when a
    // reused connection closes before the first byte of the answer, and every request the retry
    // rules count must be exactly one request on the wire. The shared TLS sessions keep the new
    // handshake short.
    ok = ok && curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::on_header) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
    // A configured certificate bundle replaces the default one, and clearing CAPATH keeps a system
    // certificate directory from adding further roots. curl copies the blob, so the local struct
    // may go out of scope.
    if (settings->trusted_ca_pem) {
      curl_blob blob{const_cast<char*>(settings->trusted_ca_pem->data()),
                     settings->trusted_ca_pem->size(), CURL_BLOB_COPY};
      ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
      ok = ok && curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    if (target.body) {
      // The size comes first: COPYPOSTFIELDS copies as many bytes as were set, and would otherwise
      // stop at the first NUL in the body. Setting the body also turns the request into a POST,
      // after which the method name is put in by CUSTOMREQUEST.
      ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(target.body->size())) == CURLE_OK;
      ok = ok && curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, target.body->data()) == CURLE_OK;
    }
    if (target.method != "GET")
      ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, target.method.c_str()) == CURLE_OK;
    return ok && set_headers(target) &&
           curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list) == CURLE_OK;
  }

  // Starts from a clean hop but reuses the multi handle. When it returns false, whatever was
  // created stays in the members for the next close_hop or the destructor to free.
  bool start_hop(const Target& target) {
    close_hop();
    if (multi == nullptr) multi = curl_multi_init();
    easy = curl_easy_init();
    if (multi == nullptr || easy == nullptr || !configure(target)) return false;
    return curl_multi_add_handle(multi, easy) == CURLM_OK;
  }

  template <class Ready>
  void drive_until(Ready ready) {
    // Runs the transfer on the calling thread until the condition holds, the transfer ends or the
    // deadline passes. A condition that already holds costs no network work; the outcome is left
    // in done and result.
    while (!ready() && !done) {
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (remaining <= 0) {
        done = true;
        result = CURLE_OPERATION_TIMEDOUT;
        return;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        return;
      }
      int queued = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        done = true;
        result = message->data.result;
      }
      // Tested again right after curl has run, so that data which has just arrived is returned
      // without first waiting in the poll.
      if (ready() || done) return;
      // Waits for socket activity, but no longer than 100 ms or the time left: with 5000 ms left
      // it waits up to 100, with 40 left up to 40.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(remaining, 100)),
                      nullptr);
    }
  }

  // Returns the first field of that name. The view points into fields, so it lives only as long as
  // the exchange, or until the next hop clears them.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& [key, value] : fields) {
      if (same_name(key, name)) return value;
    }
    return std::nullopt;
  }

  // The next hop when this head is a redirect the rule lets us follow.
  [[nodiscard]] std::optional<Target> redirect_from(const Target& current,
                                                    int addresses_requested) const {
    static constexpr std::array redirects{301U, 302U, 303U, 307U, 308U};
    // run_to_head passes 1 for the first address, so redirects are followed after the first and
    // second only: three addresses at most. Any refusal here leaves the 3xx answer itself as the
    // response.
    if (std::ranges::find(redirects, status) == redirects.end() || addresses_requested > 2)
      return std::nullopt;
    const auto location = header("Location");
    if (!location) return std::nullopt;
    auto next = resolve_reference(current.address, *location);
    // The next address must be https and of the configured origin, because the authorization line
    // is sent again with the next hop.
    if (!next || !same_name(next->scheme(), "https") || origin_of(*next) != settings->origin)
      return std::nullopt;
    Target target{current.method, std::move(*next), current.content_type, current.body};
    // A 303 turns everything except HEAD into GET, while 301 and 302 do so only for POST. A PUT
    // answered with 302 stays a PUT with its body, and 307 and 308 change nothing.
    const bool becomes_get =
        status == 303 ? current.method != "HEAD" : (status <= 302 && current.method == "POST");
    if (becomes_get) {
      target.method = "GET";
      target.content_type.reset();
      target.body.reset();
    }
    return target;
  }

  std::expected<void, HttpsFailure> run_to_head(Target target) {
    for (int addresses = 1;; ++addresses) {
      if (!start_hop(target)) return std::unexpected(HttpsFailure::NoAnswer);
      drive_until([this] { return head_complete; });
      // A complete head counts even if the transfer has already ended with an error; next_chunk
      // reports that error once the buffered bytes are read.
      if (!head_complete) {
        // BadHead means that a status line was read and curl then rejected the reply. Timeouts and
        // connection failures without a complete head are NoAnswer.
        const bool refused_head = status != 0 && result == CURLE_WEIRD_SERVER_REPLY;
        return std::unexpected(refused_head ? HttpsFailure::BadHead : HttpsFailure::NoAnswer);
      }
      auto next = redirect_from(target, addresses);
      if (!next) return {};
      target = std::move(*next);
    }
  }

  // Returns the next piece, an empty view at the end of the body, or Stream on failure. A view is
  // valid until the next call, which clears the buffer behind it.
  std::expected<std::string_view, HttpsFailure> next_chunk() {
    delivered.clear();
    if (paused) {
      // The flag is cleared before resuming because curl_easy_pause may call on_body at once, and
      // that call may set it again.
      paused = false;
      if (curl_easy_pause(easy, CURLPAUSE_CONT) != CURLE_OK)
        return std::unexpected(HttpsFailure::Stream);
    }
    drive_until([this] { return paused || pending.size() >= piece_bytes; });
    // Buffered bytes go out before any error is looked at, so a transfer that breaks off still
    // delivers what arrived, and the call after that returns Stream.
    if (!pending.empty()) {
      std::swap(pending, delivered);
      return std::string_view(delivered.data(), delivered.size());
    }
    if (result != CURLE_OK) return std::unexpected(HttpsFailure::Stream);
    return std::string_view();
  }
};

HttpsResponse::HttpsResponse(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}

unsigned HttpsResponse::status() const {
  return exchange_->status;
}

std::optional<std::string_view> HttpsResponse::header(std::string_view name) const {
  return exchange_->header(name);
}

// The work holds its own reference to the exchange, so it can finish even if the response is
// destroyed meanwhile. The exchange does not own the pool, which something else must keep alive
// while the body is read.
asio::awaitable<std::expected<std::string_view, HttpsFailure>> HttpsResponse::next_chunk() {
  // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
  auto pull = [exchange = exchange_] { return exchange->next_chunk(); };
  auto chunk = co_await run_blocking<std::expected<std::string_view, HttpsFailure>>(
      *exchange_->io, std::move(pull));
  co_return chunk;
}

namespace {

// Built outside any coroutine, for the same reason as first_hop.
std::move_only_function<std::expected<void, HttpsFailure>()> head_work(
    std::shared_ptr<Exchange> exchange, const HttpsRequest& request) {
  // The target is copied now and moved out when the work runs, so the returned function can be
  // called only once.
  return [exchange = std::move(exchange), target = first_hop(request)]() mutable {
    return exchange->run_to_head(std::move(target));
  };
}

}  // namespace

// Settings and curl state are held by shared pointers that each exchange copies, so a response can
// still be read after the client is gone.
HttpsClient::HttpsClient(HttpsSettings settings, std::shared_ptr<CurlShared> shared,
                         std::shared_ptr<asio::thread_pool> io)
    : settings_(std::make_shared<const HttpsSettings>(std::move(settings))),
      shared_(std::move(shared)),
      io_(std::move(io)) {}

HttpsClient::~HttpsClient() = default;

std::expected<std::unique_ptr<HttpsClient>, HttpsFailure> HttpsClient::create(
    HttpsSettings settings, std::shared_ptr<asio::thread_pool> io) {
  // Global initialisation has to succeed before any other curl call, including the creation of the
  // share handle.
  if (!initialise_curl()) return std::unexpected(HttpsFailure::Setup);
  auto shared = make_shared_state();
  if (shared == nullptr) return std::unexpected(HttpsFailure::Setup);
  return std::unique_ptr<HttpsClient>(
      new HttpsClient(std::move(settings), std::move(shared), std::move(io)));
}

// An awaitable starts only when it is awaited, so the request must stay alive until then.
// Everything needed from it is copied before the first suspension.
asio::awaitable<std::expected<HttpsResponse, HttpsFailure>> HttpsClient::send(
    const HttpsRequest& request) const {
  auto exchange = std::make_shared<Exchange>(shared_, settings_, io_.get());
  // An empty value leaves the line empty, and set_headers then sends no Authorization header.
  if (!request.authorization.empty())
    exchange->authorization_line = authorization_line(request.authorization);
  auto work = head_work(exchange, request);
  auto head = co_await run_blocking<std::expected<void, HttpsFailure>>(*io_, std::move(work));
  if (!head) co_return std::unexpected(head.error());
  co_return HttpsResponse(exchange);
}

}  // namespace pelmoranth::net
