#include "platform/http/client.h"

#include "platform/http/easy_handle.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/http/system_trust.h"
#include "platform/strfmt.h"
#include "platform/url/url.h"

namespace tarnwick::platform::http {
namespace {

// Room reserved up front for an announced body at most. A large reservation is address space
// only, its pages committed as bytes arrive, so a peer that announces more than it sends costs
// nothing; a body larger than this still arrives whole, the buffer growing as it comes.
constexpr size_t kMaxUpfrontReserve = size_t{16} << 30;

// Everything one exchange collects through libcurl's callbacks.
struct Exchange {
  CURL* curl = nullptr;
  bool https = false;
  HttpResponse response;
  bool headers_done = false;  // the final response's header block is complete
  BodySource* body = nullptr;
  Error body_read_error;      // the request body stream failed
  BodySink* sink = nullptr;   // offered the final answer's body
  bool sink_open = false;     // and took it
  size_t announced = 0;       // the answer's Content-Length, when it gave one
  // Why a callback ended the transfer (a body too large to hold, an exception).
  std::string abort_reason;
  bool abort_reason_lost = false;  // not even the reason could be stored
  int requests_started = 0;  // on a connection, within this transfer
  bool (*cancelled)() = nullptr;  // the caller's probe (HttpRequest::cancelled)
  bool was_cancelled = false;     // and it ended the transfer
  // The sockets this exchange opened (none when it reuses a connection), when one of them
  // was first seen connected while the TLS handshake was still open, and how long the
  // handshake may take.
  struct Socket {
    curl_socket_t fd;
    sockaddr_storage peer;  // where it connects to
    socklen_t peer_len;
  };
  std::vector<Socket> sockets;
  std::chrono::steady_clock::time_point handshake_started{};
  std::chrono::milliseconds handshake_limit{0};
};

// libcurl quietly sends a request again when a kept-alive connection closes before any
// answer; the server may well have acted on the first copy, and a copy nobody counts slips
// past the caller's attempt lines and its rate cap. The caller's retries are counted and
// logged, so any request, whatever its method, fails here and is retried (or not) up there.
constexpr std::string_view kNotSentAgain =
    "the connection closed before the answer; the request is not sent again by the transport";

// Records why a callback gives up; never throws, since it runs inside libcurl.
void SetAbortReason(Exchange* ex, std::string_view why) noexcept {
  try {
    ex->abort_reason = why;
  } catch (...) {
    ex->abort_reason_lost = true;
  }
}

// Runs a callback's body so that no exception reaches libcurl, which is C and cannot pass one
// on: an exception becomes `fail`, the value that makes libcurl end the transfer, and its
// message is kept for the error.
template <typename Body>
size_t Guarded(Exchange* ex, size_t fail, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetAbortReason(ex, "out of memory");
  } catch (const std::exception& e) {
    SetAbortReason(ex, e.what());
  } catch (...) {
    SetAbortReason(ex, "unknown failure");
  }
  return fail;
}

void HandleHeader(Exchange* ex, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim answer or a redirect came before it).
    HttpResponse& r = ex->response;
    r.header = Headers();
    r.body.Clear();
    ex->headers_done = false;
    ex->sink_open = false;
    ex->announced = 0;
    size_t sp = line.find(' ');
    r.proto = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    r.status_code = std::atoi(std::string(rest.substr(0, 3)).c_str());
    std::string_view reason = rest.size() > 4 ? rest.substr(4) : std::string_view();
    if (reason.empty()) reason = StatusText(r.status_code);
    r.status = std::to_string(r.status_code) + " " + std::string(reason);
  } else if (line.empty()) {
    if (ex->response.status_code >= 200) {
      ex->headers_done = true;
      if (ex->sink) ex->sink_open = ex->sink->Open(ex->response);
      // A failed reservation is no failure yet: the body may be shorter than announced.
      if (!ex->sink_open && ex->announced > 0)
        (void)ex->response.body.TryReserve(std::min(ex->announced, kMaxUpfrontReserve));
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string name = Headers::Canonical(line.substr(0, colon));
    if (name == "Content-Length") ex->announced = std::strtoull(std::string(value).c_str(), nullptr, 10);
    ex->response.header.Add(name, std::string(value));
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return Guarded(ex, 0, [&] {
    HandleHeader(ex, {data, size * count});
    return size * count;
  });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return Guarded(ex, 0, [&]() -> size_t {
    if (ex->sink_open) {
      if (ex->sink->Take({data, size * count})) return size * count;
      SetAbortReason(ex, "answer body too large to hold");
      return 0;
    }
    if (ex->response.body.TryAppend({data, size * count})) return size * count;
    SetAbortReason(ex, "answer body too large to hold (" +
                           std::to_string(ex->response.body.size() + size * count) +
                           " bytes and more)");
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  });
}

size_t OnReadBody(char* into, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return Guarded(ex, CURL_READFUNC_ABORT, [&]() -> size_t {
    auto n = ex->body->Read(into, size * count);
    if (!n) {
      ex->body_read_error = n.error();
      return CURL_READFUNC_ABORT;
    }
    return *n;
  });
}

// Runs once per request libcurl puts on a connection. Redirects are followed by Do, one
// transfer each, so a second request within a transfer is libcurl's own re-send.
int OnPreRequest(void* user, char*, char*, int) {
  auto* ex = static_cast<Exchange*>(user);
  return static_cast<int>(Guarded(ex, CURL_PREREQFUNC_ABORT, [&]() -> size_t {
    if (++ex->requests_started == 1) return CURL_PREREQFUNC_OK;
    SetAbortReason(ex, kNotSentAgain);
    return CURL_PREREQFUNC_ABORT;
  }));
}

// libcurl rewinds a body only to send it again within one transfer (the re-send above); the
// body is rewound by Do itself when a redirect repeats it.
int OnSeekBody(void* user, curl_off_t, int) {
  auto* ex = static_cast<Exchange*>(user);
  return static_cast<int>(Guarded(ex, CURL_SEEKFUNC_FAIL, [&]() -> size_t {
    SetAbortReason(ex, kNotSentAgain);
    return CURL_SEEKFUNC_FAIL;
  }));
}

// "10 s", "0.3 s".
std::string Seconds(std::chrono::milliseconds limit) {
  long long ms = limit.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + " s";
}

// Opens the sockets libcurl connects, keeping them in view of the handshake clock.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  Exchange::Socket tracked{fd, {}, std::min<socklen_t>(address->addrlen, sizeof(sockaddr_storage))};
  std::memcpy(&tracked.peer, &address->addr, tracked.peer_len);
  try {
    ex->sockets.push_back(tracked);
  } catch (...) {
    // Not tracked: this connection's handshake goes without its own limit.
  }
  return fd;
}

// Whether the socket is connected to the place it was opened for. libcurl closes sockets
// without telling (a close callback would outlive the exchange), so a number that came back
// for another socket must not pass for this one.
bool ConnectedAsOpened(const Exchange::Socket& s) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  return len == s.peer_len && std::memcmp(&peer, &s.peer, len) == 0;
}

// Runs throughout the transfer, bytes or none: the caller's probe is asked here, and the TLS
// handshake is timed. libcurl has no limit for the handshake alone, and says nothing of the TCP
// connection until the handshake is over too: the clock starts when a socket of this exchange
// is seen connected and stops when the handshake is done. A reused connection opens no socket.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return static_cast<int>(Guarded(ex, 1, [&]() -> size_t {
    if (ex->cancelled && ex->cancelled()) {
      ex->was_cancelled = true;
      return 1;
    }
    if (!ex->https || ex->handshake_limit.count() <= 0 || ex->sockets.empty()) return 0;
    curl_off_t handshaken = 0;
    curl_easy_getinfo(ex->curl, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    if (handshaken != 0) {
      ex->sockets.clear();  // done: nothing more to time
      return 0;
    }
    auto now = std::chrono::steady_clock::now();
    if (ex->handshake_started == std::chrono::steady_clock::time_point{}) {
      if (std::ranges::any_of(ex->sockets, ConnectedAsOpened)) ex->handshake_started = now;
      return 0;
    }
    if (now - ex->handshake_started <= ex->handshake_limit) return 0;
    SetAbortReason(ex, "TLS handshake timed out after " + Seconds(ex->handshake_limit));
    return 1;
  }));
}

// libcurl's own error text names hosts, not passwords, as far as its messages go; any
// password of the request or proxy URL, raw or decoded, is masked all the same.
std::string Scrubbed(std::string text, std::initializer_list<std::string_view> urls) {
  for (std::string_view u : urls) {
    std::string_view raw = url::PasswordOf(u);
    if (raw.empty()) continue;
    for (const std::string& secret : {std::string(raw), url::Unescape(raw, url::Plus::Literal)}) {
      for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// Errors that can only happen while the answer's body is being received.
bool IsBodyPhaseError(CURLcode code) {
  return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
         code == CURLE_OPERATION_TIMEDOUT || code == CURLE_BAD_CONTENT_ENCODING ||
         code == CURLE_HTTP2_STREAM || code == CURLE_HTTP2 || code == CURLE_READ_ERROR ||
         code == CURLE_SSL_CONNECT_ERROR || code == CURLE_WRITE_ERROR;
}

std::string MethodLabel(const std::string& method) {
  if (method.empty()) return "Get";
  std::string label = method;
  for (size_t i = 1; i < label.size(); ++i) label[i] = static_cast<char>(std::tolower(label[i]));
  return label;
}

}  // namespace

HttpClient::HttpClient(ClientSettings settings) : settings_(settings) {
  if (settings_.max_idle_per_host <= 0) {
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    settings_.max_idle_per_host = (cpus > 0 ? cpus : 1) + 1;
  }
}

HttpClient::~HttpClient() = default;

ClientSettings HttpClient::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void HttpClient::DisableTLSVerification() {
  std::lock_guard lock(mu_);
  settings_.verify_tls = false;
}

void HttpClient::SetRequestTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mu_);
  settings_.request_timeout = timeout;
}

void HttpClient::GiveBack::operator()(EasyHandle* handle) const {
  owner->Release(std::unique_ptr<EasyHandle>(handle));
}

HttpClient::Lease HttpClient::Acquire() {
  std::unique_ptr<EasyHandle> handle;
  {
    std::lock_guard lock(mu_);
    if (!idle_handles_.empty()) {
      handle = std::move(idle_handles_.back());  // most recently used: its connection is warm
      idle_handles_.pop_back();
    }
  }
  if (!handle) {
    handle = std::make_unique<EasyHandle>();
    if (!handle->ok()) return Lease(nullptr, GiveBack{this});
  }
  return Lease(handle.release(), GiveBack{this});
}

void HttpClient::Release(std::unique_ptr<EasyHandle> handle) {
  std::lock_guard lock(mu_);
  if (idle_handles_.size() < settings_.max_idle_total) idle_handles_.push_back(std::move(handle));
}

namespace {

// One request of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  Headers header;
  BodySource* body = nullptr;
  std::string host;
  BodySink* sink = nullptr;
  bool (*cancelled)() = nullptr;
};

// The error of an exchange the caller's probe gave up.
Error Abandoned(const Hop& hop) {
  std::string message = MethodLabel(hop.method) + " \"" + url::Redacted(hop.url) + "\": abandoned by the caller";
  return std::make_shared<CancelledError>(CURLE_ABORTED_BY_CALLBACK, std::move(message));
}

// Where to and how: protocols, timeouts, keep-alive, pool limits, TLS, compression and the
// proxy. Gives the proxy URL chosen ("" for none), which error messages must mask too.
std::string SetConnectionOptions(CURL* curl, const ClientSettings& s, const std::string& url) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Paths go out as built: no dot-segment removal, since escaping already kept every value
  // inside its own segment and a "." or ".." left in a path is meant literally.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // Redirects are followed by Do: libcurl would drop the caller's Authorization header on an
  // http-to-https upgrade of the same host, and could not repeat a streamed body.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(s.request_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_interval.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_interval.count()));
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, s.max_idle_per_host);
  curl_easy_setopt(curl, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_lifetime.count()));
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, static_cast<long>(s.expect_continue_wait.count()));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, s.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, s.verify_tls ? 2L : 0L);
  if (!s.ca_file.empty() || !s.ca_path.empty()) {
    // What is given replaces the system store: the one not given is unset, not left at
    // libcurl's built-in default.
    const char* file = s.ca_file.empty() ? nullptr : s.ca_file.c_str();
    const char* path = s.ca_path.empty() ? nullptr : s.ca_path.c_str();
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    curl_easy_setopt(curl, CURLOPT_CAPATH, path);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, file);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, path);
  } else if (const SystemTrust& system = ProcessSystemTrust(); system.needed && system.found()) {
    // A libcurl without a store of its own (the static release) gets the system's.
    const char* file = system.file.empty() ? nullptr : system.file.c_str();
    const char* path = system.dir.empty() ? nullptr : system.dir.c_str();
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    curl_easy_setopt(curl, CURLOPT_CAPATH, path);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, file);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, path);
  }
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A User-Agent line of the caller's own replaces this one.
  if (!s.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, s.user_agent.c_str());
  std::string proxy = s.proxy_from_environment ? ProxyFromEnvironment(url) : "";
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" also stops libcurl's own env lookup
  return proxy;
}

// Points libcurl's callbacks at the exchange, which outlives the transfer.
void SetCallbacks(CURL* curl, Exchange& ex) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnPreRequest);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &ex);
}

// The method, and a body streamed from the hop's source when it has one.
void SetMethodAndBody(CURL* curl, Exchange& ex, const Hop& hop) {
  const std::string& method = hop.method;
  if (hop.body) {
    ex.body = hop.body;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &ex);
    if (auto length = hop.body->Length())
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*length));
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);  // an empty POST still says Content-Length: 0
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

// Only the caller's headers go out: libcurl's default Accept and form Content-Type are
// switched off unless the caller set them. False when libcurl could not hold them.
bool SetHeaderLines(EasyHandle& handle, const Hop& hop) {
  std::vector<std::string> lines;
  for (const auto& [name, values] : hop.header.Entries()) {
    for (const auto& value : values) lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!hop.host.empty()) lines.push_back("Host: " + hop.host);
  if (!hop.header.Has("Accept")) lines.push_back("Accept:");
  if (!hop.header.Has("Content-Type")) lines.push_back("Content-Type:");
  return handle.SetHeaders(lines);
}

// Whether the same request would fail the same way again (TransportError::Lasting).
TransportError::Lasting LastingFailure(CURLcode rc, long connect_code, const std::string& detail) {
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:  // not trusted, or not for the host
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransportError::Lasting::Yes;
    default:
      break;
  }
  if (connect_code == 407) return TransportError::Lasting::Yes;
  // libcurl reports a proxy URL it cannot read as a proxy it could not resolve; only its text
  // tells the two apart, and a name that did not resolve may resolve later.
  if (rc == CURLE_COULDNT_RESOLVE_PROXY && detail.find("Unsupported proxy syntax") != std::string::npos)
    return TransportError::Lasting::Yes;
  return TransportError::Lasting::No;
}

// What a finished transfer comes to: the response (with `location` set when it redirects), a
// response whose body broke off with the error that broke it, or the error alone.
Result<HttpResponse> Outcome(CURLcode rc, const EasyHandle& handle, Exchange& ex, const Hop& hop,
                             const std::string& proxy, std::string& location) {
  ex.response.body_in_sink = ex.sink_open;
  if (rc == CURLE_OK) {
    char* next = nullptr;
    if (curl_easy_getinfo(ex.curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) location = next;
    return std::move(ex.response);
  }

  if (ex.was_cancelled) return std::unexpected(Abandoned(hop));
  if (ex.body_read_error) return std::unexpected(ex.body_read_error);
  std::string detail = !ex.abort_reason.empty() ? ex.abort_reason
                       : ex.abort_reason_lost   ? std::string("out of memory")
                       : handle.error()[0]      ? Scrubbed(handle.error(), {hop.url, proxy})
                                                : std::string(curl_easy_strerror(rc));
  // The URL may carry a password (https://user:secret@host): messages show it masked.
  std::string message = MethodLabel(hop.method) + " \"" + url::Redacted(hop.url) + "\": " + detail;
  if (ex.headers_done && IsBodyPhaseError(rc)) {
    ex.response.body_error = std::make_shared<TransportError>(rc, message, hop.url);
    return std::move(ex.response);
  }
  long connect_code = 0;
  curl_easy_getinfo(ex.curl, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  auto error = std::make_shared<TransportError>(rc, message, hop.url, LastingFailure(rc, connect_code, detail));
  if (connect_code == 407) error->set_proxy_wants_credentials();
  return std::unexpected(std::move(error));
}

// A request over TLS with verification on, when neither the caller nor libcurl nor the system
// has certificate authorities to verify with: it fails before it is sent, saying where it
// looked, instead of with libcurl's bare "certificate problem".
Error MissingTrust(const ClientSettings& s, const Hop& hop, bool https, const std::string& proxy) {
  if (!s.verify_tls || !s.ca_file.empty() || !s.ca_path.empty()) return nullptr;
  const bool tlsProxy = proxy.size() >= 8 && EqualFold(std::string_view(proxy).substr(0, 8), "https://");
  if (!https && !tlsProxy) return nullptr;
  const SystemTrust& system = ProcessSystemTrust();
  if (!system.needed || system.found()) return nullptr;
  return std::make_shared<TransportError>(CURLE_SSL_CACERT_BADFILE,
                                          MethodLabel(hop.method) + " \"" + url::Redacted(hop.url) +
                                              "\": " + NoSystemTrustMessage(),
                                          hop.url, TransportError::Lasting::Yes);
}

// Sends one request; libcurl follows no redirect. `location` gets the absolute URL a
// redirect answer points to.
Result<HttpResponse> Send(EasyHandle& handle, const ClientSettings& s, const Hop& hop, std::string& location) {
  handle.Reset();
  CURL* curl = handle.get();
  Exchange ex;
  ex.curl = curl;
  ex.https = hop.url.size() >= 8 && EqualFold(std::string_view(hop.url).substr(0, 8), "https://");
  ex.handshake_limit = s.tls_handshake_timeout;
  ex.sink = hop.sink;
  ex.cancelled = hop.cancelled;

  std::string proxy = SetConnectionOptions(curl, s, hop.url);
  if (Error err = MissingTrust(s, hop, ex.https, proxy)) return std::unexpected(err);
  SetCallbacks(curl, ex);
  SetMethodAndBody(curl, ex, hop);
  if (!SetHeaderLines(handle, hop))
    return std::unexpected(std::make_shared<TransportError>(
        CURLE_OUT_OF_MEMORY, MethodLabel(hop.method) + " \"" + url::Redacted(hop.url) + "\": out of memory"));
  CURLcode rc = curl_easy_perform(curl);
  return Outcome(rc, handle, ex, hop, proxy, location);
}

bool IsFollowed(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool CredentialsFollowRedirect(const std::string& from, const std::string& to) {
  auto a = url::Parse(from);
  auto b = url::Parse(to);
  if (!a || !b) return false;
  if (Lower(a->scheme) == "https" && Lower(b->scheme) != "https") return false;
  std::string host = Lower(a->host), next = Lower(b->host);
  return next == host || (next.size() > host.size() && next.ends_with("." + host));
}

Result<HttpResponse> HttpClient::Do(const HttpRequest& request) {
  const ClientSettings s = settings();
  Lease handle = Acquire();
  if (!handle) return std::unexpected(std::make_shared<TransportError>(0, "cannot start libcurl"));

  Hop hop{request.method.empty() ? "GET" : request.method, request.url, request.header,
          request.body.get(), request.host, request.body_sink, request.cancelled};
  for (long redirects = 0;; ++redirects) {
    if (hop.cancelled && hop.cancelled()) return std::unexpected(Abandoned(hop));
    std::string location;
    auto res = Send(*handle, s, hop, location);
    if (!res || !IsFollowed(res->status_code) || location.empty()) return res;
    auto fail = [&](CURLcode code, const std::string& why) -> Result<HttpResponse> {
      return std::unexpected(std::make_shared<TransportError>(
          code, MethodLabel(hop.method) + " \"" + url::Redacted(hop.url) + "\": " + why));
    };
    if (redirects >= s.max_redirects)
      return fail(CURLE_TOO_MANY_REDIRECTS, "Maximum (" + std::to_string(s.max_redirects) + ") redirects followed");
    auto next = url::Parse(location);
    if (!next) return fail(CURLE_UNSUPPORTED_PROTOCOL, "redirect to \"" + url::Redacted(location) + "\", which is not an http or https URL");

    // 307 and 308 repeat the request as it was; 303 asks for a GET; 301 and 302 turn a POST
    // into a GET, as browsers do.
    int status = res->status_code;
    bool keep = status == 307 || status == 308 || (status != 303 && hop.method != "POST");
    if (keep && hop.body && !hop.body->Rewind())
      return fail(CURLE_SEND_FAIL_REWIND, "the request body cannot be sent again for the redirect to \"" +
                                              url::Redacted(location) + "\"");
    if (!keep) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body = nullptr;
      hop.header.Del("Content-Type");
      hop.header.Del("Content-Length");
    }
    // Once dropped, credentials stay dropped for the rest of the chain.
    if (!CredentialsFollowRedirect(hop.url, location)) hop.header.Del("Authorization");
    // A Host of the caller's choosing applies to the place it was chosen for.
    if (auto first = url::Parse(request.url); !first || Lower(first->Authority()) != Lower(next->Authority()))
      hop.host.clear();
    hop.url = location;
  }
}

}  // namespace tarnwick::platform::http
