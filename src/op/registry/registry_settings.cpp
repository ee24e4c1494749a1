// What a run tells the registry about itself, and the names it takes: no libpq here, so a build
// without the registry has them too.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "op/registry/pg_registry.h"

namespace tarnwick::op::registry {

Holder ThisProcess(std::string runId) {
  Holder h;
  h.runId = std::move(runId);
  h.pid = static_cast<long>(::getpid());
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) h.host = host;
  if (const passwd* pw = ::getpwuid(::geteuid())) h.operatorName = pw->pw_name;
  if (h.operatorName.empty()) {
    const char* user = std::getenv("USER");
    h.operatorName = user ? user : "uid " + std::to_string(::geteuid());
  }
  return h;
}

bool ValidSchemaName(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

}  // namespace tarnwick::op::registry
