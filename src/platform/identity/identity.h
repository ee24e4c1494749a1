// Who runs the tool and where: the names a run records beside what it did (the audit log's
// start record, the registry's holder of an account).
#pragma once

#include <sys/types.h>

#include <string>

namespace tarnwick::platform::identity {

// The login of the session (so `sudo` still names the person), else the effective user's
// name, else the effective uid as a number.
std::string OperatorLogin();

// The name of user `uid` in the user database, or "" when it has none.
std::string UserName(uid_t uid);

// This machine's host name, or "".
std::string HostName();

}  // namespace tarnwick::platform::identity
