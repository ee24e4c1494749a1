#include "platform/http_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/strfmt.h"

namespace tarnwick::platform::http {
namespace {

// Everything one exchange collects through libcurl's callbacks.
struct Exchange {
  HttpResponse response;
  bool headers_done = false;  // the final response's header block is complete
  BodySource* body = nullptr;
  Error body_read_error;      // the request body stream failed
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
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
      if (expected > 0) ex->response.body.Reserve(expected);
    }
    ex->response.header.Add(name, std::string(value));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->response.body.Append({data, size * count});
  return size * count;
}

size_t OnReadBody(char* into, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  auto n = ex->body->Read(into, size * count);
  if (!n) {
    ex->body_read_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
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

  std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  if (ex.body_read_error) return std::unexpected(ex.body_read_error);
  std::string message = MethodLabel(method) + " \"" + request.url + "\": " + detail;
  if (ex.headers_done && IsBodyPhaseError(rc)) {
    ex.response.body_error = std::make_shared<TransportError>(rc, message);
    return std::move(ex.response);
  }
  return std::unexpected(std::make_shared<TransportError>(rc, message));
}

}  // namespace tarnwick::platform::http
