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

// TARNWICK_IAM_URL, when set and not empty, under the same rule: the token request carries the
// API key. An error names the variable; nothing to check is no error.
platform::Error iamURLError();

// The proxy the environment names for the service or the token service, when its password
// holds an unencoded "@" or ":": refused before any request, the variable named and the
// password masked. Nothing to refuse is no error.
platform::Error proxyURLError(const std::string& serviceURL, const std::string& environmentName);

}  // namespace tarnwick::cmd
