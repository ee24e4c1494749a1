// The rule for a PostgreSQL URL that a password may go to: the same as for the service, TLS or
// a host on this machine. What libpq will use is judged, so a host or an sslmode left to the
// environment (PGHOST, PGSSLMODE) counts as much as one in the URL.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::pg {

// The URL for messages, logs and records: a password in the user information or a "password"
// parameter becomes "***".
std::string RedactedURL(std::string_view url);

// Checks a registry URL before anything connects: a postgres:// or postgresql:// URL that libpq
// reads, and for every host that is not loopback (nor a Unix socket) an sslmode of "require" or
// stricter. The error names `source` ("--registry") and shows the URL redacted.
Error CheckURL(const std::string& url, std::string_view source);

}  // namespace tarnwick::platform::pg
