#include "platform/identity/identity.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace tarnwick::platform::identity {

#ifdef TARNWICK_NO_NSS
// The static release has no name service modules to load (they must match the C library they
// were built with, which the machine it runs on need not have), so it reads the session's
// login uid and /etc/passwd itself.
std::string UserName(uid_t uid) {
  std::ifstream in("/etc/passwd");
  std::string line;
  while (std::getline(in, line)) {  // name:password:uid:...
    auto first = line.find(':');
    auto second = first == std::string::npos ? first : line.find(':', first + 1);
    auto third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (line.substr(second + 1, third - second - 1) == std::to_string(uid)) return line.substr(0, first);
  }
  return "";
}

std::string OperatorLogin() {
  std::ifstream in("/proc/self/loginuid");
  unsigned long login = 0;
  if (in >> login && login != static_cast<uid_t>(-1)) {
    if (std::string name = UserName(static_cast<uid_t>(login)); !name.empty()) return name;
  }
  if (std::string name = UserName(geteuid()); !name.empty()) return name;
  return std::to_string(geteuid());
}
#else
std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "";
  return found->pw_name;
}

std::string OperatorLogin() {
  char name[256];
  if (getlogin_r(name, sizeof name) == 0) return name;
  if (std::string user = UserName(geteuid()); !user.empty()) return user;
  return std::to_string(geteuid());
}
#endif

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace tarnwick::platform::identity
