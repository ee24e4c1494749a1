// The one rule for every URL that receives a credential (the service, a token service, a
// registry): TLS, or plain only where nothing leaves the machine.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::url {

// Whether the host (without brackets) is a loopback address (127.0.0.0/8, ::1) or "localhost".
// A name such as "127.example.com" is no address and does not count.
bool IsLoopbackHost(const std::string& host);

// The URL as it is to be used: "host:port" (no scheme) becomes "https://host:port"; an https
// URL, or any scheme but http (which the HTTP client refuses later), is kept as given; an http
// URL is kept only for a loopback host. Otherwise an error that names where the URL came from
// (`source`: "--server", "TARNWICK_IAM_URL") and what it would expose (`exposes`: "the
// credentials"), with the URL's password masked.
Result<std::string> CredentialURL(const std::string& given, std::string_view source, std::string_view exposes);

}  // namespace tarnwick::platform::url
