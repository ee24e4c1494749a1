// The --server URL as the run uses it. Every request carries credentials (a token, or the
// Basic credentials themselves), so the service is reached over TLS: a URL without a scheme
// means https, and plain http is accepted only where nothing leaves the machine.
#pragma once

#include <string>

#include "platform/error.h"

namespace tarnwick::cmd {

// "host:port" becomes "https://host:port"; an https URL (or any other scheme, which the HTTP
// client refuses later) is kept as given; an http URL is kept only for a loopback host
// (127.0.0.0/8, ::1, localhost) and is an error otherwise, naming the URL with its password
// masked.
platform::Result<std::string> serverURL(const std::string& given);

// Whether the host (without brackets) is a loopback address or "localhost".
bool isLoopbackHost(const std::string& host);

}  // namespace tarnwick::cmd
