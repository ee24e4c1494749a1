#include "platform/http_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/strfmt.h"
#include "platform/url.h"

namespace tarnwick::platform::http {
namespace {

// Room reserved up front for an announced body at most: the announcement is the peer's word,
// and a larger body still arrives whole, the buffer growing as it comes.
constexpr size_t kMaxUpfrontReserve = size_t{64} << 20;

// Everything one exchange collects through libcurl's callbacks.
struct Exchange {
  HttpResponse response;
  bool headers_done = false;  // the final response's header block is complete
  BodySource* body = nullptr;
  Error body_read_error;      // the request body stream failed
  // Why a callback ended the transfer (a body too large to hold, an exception).
  std::string abort_reason;
  bool abort_reason_lost = false;  // not even the reason could be stored
};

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
    size_t sp = line.find(' ');
    r.proto = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    r.status_code = std::atoi(std::string(rest.substr(0, 3)).c_str());
    std::string_view reason = rest.size() > 4 ? rest.substr(4) : std::string_view();
    if (reason.empty()) reason = StatusText(r.status_code);
    r.status = std::to_string(r.status_code) + " " + std::string(reason);
  } else if (line.empty()) {
    if (ex->response.status_code >= 200) ex->headers_done = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string name = Headers::Canonical(line.substr(0, colon));
    if (name == "Content-Length") {
      size_t expected = std::strtoull(std::string(value).c_str(), nullptr, 10);
      // A failed reservation is no failure yet: the body may be shorter than announced.
      if (expected > 0) (void)ex->response.body.TryReserve(std::min(expected, kMaxUpfrontReserve));
    }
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

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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

HttpClient::~HttpClient() {
  for (CURL* handle : idle_handles_) curl_easy_cleanup(handle);
}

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

CURL* HttpClient::Acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_handles_.empty()) {
      CURL* handle = idle_handles_.back();  // most recently used: its connection is warm
      idle_handles_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void HttpClient::Release(CURL* handle) {
  std::lock_guard lock(mu_);
  if (idle_handles_.size() < settings_.max_idle_total) {
    idle_handles_.push_back(handle);
    return;
  }
  curl_easy_cleanup(handle);
}

Result<HttpResponse> HttpClient::Do(const HttpRequest& request) {
  const ClientSettings s = settings();
  CURL* curl = Acquire();
  if (!curl) return std::unexpected(std::make_shared<TransportError>(0, "cannot start libcurl"));
  struct Returner {
    HttpClient* client;
    CURL* curl;
    ~Returner() { client->Release(curl); }
  } returner{this, curl};

  // Reset keeps the handle's open connections, DNS cache and TLS sessions.
  curl_easy_reset(curl);
  Exchange ex;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Paths go out as built: no dot-segment removal, since escaping already kept every value
  // inside its own segment and a "." or ".." left in a path is meant literally.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, s.max_redirects);
  // Credentials never follow a redirect to another host (libcurl's default; stated here).
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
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
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  std::string proxy = s.proxy_from_environment ? ProxyFromEnvironment(request.url) : "";
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" also stops libcurl's own env lookup

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

  const std::string method = request.method.empty() ? "GET" : request.method;
  if (request.body) {
    ex.body = request.body.get();
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
    if (auto length = request.body->Length())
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

  // Only the caller's headers go out: libcurl's default Accept and form Content-Type are
  // switched off unless the caller set them.
  curl_slist* raw_list = nullptr;
  auto add = [&](const std::string& line) { raw_list = curl_slist_append(raw_list, line.c_str()); };
  for (const auto& [name, values] : request.header.Entries()) {
    for (const auto& value : values) add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!request.host.empty()) add("Host: " + request.host);
  if (!request.header.Has("Accept")) add("Accept:");
  if (!request.header.Has("Content-Type")) add("Content-Type:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_list);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) return std::move(ex.response);

  if (ex.body_read_error) return std::unexpected(ex.body_read_error);
  std::string detail = !ex.abort_reason.empty() ? ex.abort_reason
                       : ex.abort_reason_lost   ? std::string("out of memory")
                       : errbuf[0]              ? Scrubbed(errbuf, {request.url, proxy})
                                                : std::string(curl_easy_strerror(rc));
  // The URL may carry a password (https://user:secret@host): messages show it masked.
  std::string message = MethodLabel(method) + " \"" + url::Redacted(request.url) + "\": " + detail;
  if (ex.headers_done && IsBodyPhaseError(rc)) {
    ex.response.body_error = std::make_shared<TransportError>(rc, message);
    return std::move(ex.response);
  }
  return std::unexpected(std::make_shared<TransportError>(rc, message));
}

}  // namespace tarnwick::platform::http
