#include "platform/pg/registry_url.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/url/credential_url.h"
#include "platform/url/url.h"

namespace tarnwick::platform::pg {
namespace {

// The passwords a URL or key=value string carries: in its user information, and as the value of
// each "password" parameter; each also as libpq reads it, percent-decoded. Longest first, so a
// password that holds another is masked whole.
std::vector<std::string> PasswordsIn(std::string_view text) {
  std::vector<std::string> found;
  auto add = [&](std::string_view p) {
    if (p.empty()) return;
    found.emplace_back(p);
    found.push_back(url::Unescape(p, url::Plus::Literal));
  };
  const std::string_view inUserInfo = url::PasswordOf(text);  // up to the authority's last '@'
  add(inUserInfo);
  add(inUserInfo.substr(0, inUserInfo.find('@')));  // libpq ends the user information at the first '@'
  for (size_t at = text.find("password="); at != std::string_view::npos; at = text.find("password=", at + 1)) {
    if (at > 0 && text[at - 1] != '?' && text[at - 1] != '&' && text[at - 1] != ' ') continue;
    const size_t value = at + 9;
    const size_t end = text.find_first_of("& ", value);
    add(text.substr(value, (end == std::string_view::npos ? text.size() : end) - value));
  }
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Every host of a comma-separated list is a socket or loopback: it stays on this machine.
bool AllLocal(const std::string& hosts) {
  for (const std::string& host : CommaList(hosts)) {
    if (!SocketHost(host) && !url::IsLoopbackHost(host)) return false;
  }
  return true;
}

}  // namespace

Result<ConnectTarget> ReadTarget(const std::string& conninfo) {
  char* why = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(conninfo.c_str(), &why),
                                                                      &PQconninfoFree);
  if (!options) {
    std::string message = why ? why : "it cannot be read";
    if (why) PQfreemem(why);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // libpq quotes what it could not read, the whole URL or a piece of it: never its password.
    return std::unexpected(NewError(MaskPasswords(std::move(message), conninfo)));
  }
  ConnectTarget t;
  for (PQconninfoOption* o = options.get(); o->keyword; ++o) {
    std::string_view key = o->keyword;
    std::string value = o->val ? o->val : "";
    if (key == "host") t.host = value;
    if (key == "hostaddr") t.hostaddr = value;
    if (key == "port") t.port = value;
    if (key == "user") t.user = value;
    if (key == "sslmode") t.sslmode = value;
  }
  return t;
}

std::vector<std::string> CommaList(const std::string& list) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    parts.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool SocketHost(const std::string& host) { return host.empty() || host[0] == '/' || host[0] == '@'; }

std::string RedactedURL(std::string_view text) {
  std::string out = url::Redacted(text);
  // libpq also reads the password from the query: "?password=..." or "&password=...".
  for (size_t at = out.find("password="); at != std::string::npos; at = out.find("password=", at + 1)) {
    if (at == 0 || (out[at - 1] != '?' && out[at - 1] != '&')) continue;
    size_t value = at + 9;
    size_t end = out.find('&', value);
    out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
  }
  return out;
}

std::string MaskPasswords(std::string text, std::string_view conninfo) {
  for (const std::string& password : PasswordsIn(conninfo)) {
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
      text.replace(at, password.size(), "***");
  }
  return text;
}

Error CheckURL(const std::string& url, std::string_view source) {
  const std::string shown = std::string(source) + " \"" + RedactedURL(url) + "\"";
  if (!url.starts_with("postgres://") && !url.starts_with("postgresql://"))
    return NewError(shown + " is not a PostgreSQL URL: it starts with postgres:// or postgresql://");
  auto parsed = ReadTarget(url);
  if (!parsed) return NewError(shown + " cannot be read: " + parsed.error()->Error());
  std::string hosts = !parsed->hostaddr.empty() ? parsed->hostaddr : !parsed->host.empty() ? parsed->host : Env("PGHOSTADDR");
  if (hosts.empty()) hosts = Env("PGHOST");
  if (AllLocal(hosts)) return nullptr;
  std::string mode = !parsed->sslmode.empty() ? parsed->sslmode : Env("PGSSLMODE");
  if (mode == "require" || mode == "verify-ca" || mode == "verify-full") return nullptr;
  return NewError(shown + " would send the registry's password unencrypted (sslmode " +
                  (mode.empty() ? std::string("prefer, libpq's default") : mode) +
                  "); add sslmode=verify-full (or at least require) to the URL or PGSSLMODE: a plain "
                  "connection is accepted only for a loopback host or a Unix socket");
}

}  // namespace tarnwick::platform::pg
