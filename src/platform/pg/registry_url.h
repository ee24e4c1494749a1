// The rule for a PostgreSQL URL that a password may go to: the same as for the service, TLS or
// a host on this machine. What libpq will use is judged, so a host or an sslmode left to the
// environment (PGHOST, PGSSLMODE) counts as much as one in the URL.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::pg {

// The URL for messages, logs and records: a password in the user information or a "password"
// parameter becomes "***".
std::string RedactedURL(std::string_view url);

// `text` (libpq's message about `conninfo`) with every password `conninfo` carries masked as
// "***", as given and as libpq decodes it: libpq quotes what it cannot read.
std::string MaskPasswords(std::string text, std::string_view conninfo);

// The keywords of a connection string or URL that say where libpq connects and as whom, as libpq
// reads it; "" where it leaves one out (libpq's environment, PGHOST and the rest, fills those).
struct ConnectTarget {
  std::string host, hostaddr, port, user, sslmode;
};
// An error says why libpq cannot read it.
Result<ConnectTarget> ReadTarget(const std::string& conninfo);

// One of libpq's comma-separated lists (host, hostaddr, port: "a,b,/run/postgresql"), split at
// its commas; an empty list is one empty entry.
std::vector<std::string> CommaList(const std::string& list);

// Whether libpq reads `host` as a Unix socket: a folder ("/run/postgresql"), an abstract name
// ("@name"), or no host at all (its default socket).
bool SocketHost(const std::string& host);

// Checks a registry URL before anything connects: a postgres:// or postgresql:// URL that libpq
// reads, and for every host that is not loopback (nor a Unix socket) an sslmode of "require" or
// stricter. The error names `source` ("--registry") and shows the URL redacted.
Error CheckURL(const std::string& url, std::string_view source);

}  // namespace tarnwick::platform::pg
