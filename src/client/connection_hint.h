// What an operator can do about a request that got no answer: the failures that only a person
// can mend (a certificate not trusted or not for the host, a proxy out of reach, asking for
// credentials or refusing them, nothing listening) each get one line naming the likely fix,
// and the party whose request failed: the service of --server, or the token service at its
// own URL.
#pragma once

#include <string>

#include "platform/error.h"

namespace tarnwick::client {

// The hint for the last attempt's failure of a call to the service at `serviceURL` (the failed
// request may have been the token request made for it; the proxy is the one the environment
// names for the failed request), without the "hint: " label; "" when there is none to give. A
// proxy URL in it has its password masked.
std::string ConnectionHint(const platform::Error& failure, const std::string& serviceURL);

}  // namespace tarnwick::client
