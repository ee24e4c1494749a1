// What an operator can do about a request that got no answer in any attempt: the failures that
// only a person can mend (a certificate not trusted or not for the host, a proxy out of reach
// or asking for credentials, nothing listening) each get one line naming the likely fix.
#pragma once

#include <string>

#include "platform/error.h"

namespace tarnwick::client {

// The hint for the last attempt's failure of a request to `url` (the proxy is the one the
// environment names for it), without the "hint: " label; "" when there is none to give. A proxy
// URL in it has its password masked.
std::string ConnectionHint(const platform::Error& failure, const std::string& url);

}  // namespace tarnwick::client
