// What libpq would look up through the C library's name service (host names, the local user's
// name), looked up here instead, for the static release: it cannot load the machine's name
// service modules, which must match the C library they were built for.
//
// Host names are resolved with c-ares, which reads /etc/hosts and /etc/resolv.conf itself, and
// handed to libpq as "hostaddr" beside "host": libpq then connects to the address without a
// lookup of its own and still checks the server's certificate against the name (sslmode
// verify-full) and finds the ~/.pgpass line by it. A name with several addresses becomes as many
// entries of the host list, so libpq tries each in turn as it would have.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::pg {

struct ConnectOption {
  std::string key;
  std::string value;
};

// The options to add after `conninfo` (a postgres:// URL or key=value string; PGHOST, PGHOSTADDR,
// PGPORT and PGUSER fill what it leaves out, as in libpq) so that libpq needs no name service:
// "host" and "hostaddr" (and "port", when it is a list of one port per host) when a host is given
// by name; "user" when nothing names one. A name that cannot be resolved within
// `timeoutSeconds` is an error naming it.
Result<std::vector<ConnectOption>> OwnLookups(const std::string& conninfo, int timeoutSeconds);

// The addresses of `name` as texts, in the order found: /etc/hosts first, then the name servers
// of /etc/resolv.conf, or `servers` ("127.0.0.1:5353,...") when given.
Result<std::vector<std::string>> LookUpAddresses(const std::string& name, int timeoutSeconds,
                                                 const std::string& servers = "");

}  // namespace tarnwick::platform::pg
