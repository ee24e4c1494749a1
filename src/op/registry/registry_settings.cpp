// What a run tells the registry about itself, and the names it takes (no libpq needed here).
#include <unistd.h>

#include <cctype>

#include "op/registry/pg_registry.h"
#include "platform/identity/identity.h"

namespace tarnwick::op::registry {

Holder ThisProcess(std::string runId) {
  Holder h;
  h.runId = std::move(runId);
  h.pid = static_cast<long>(::getpid());
  h.host = platform::identity::HostName();
  // The same name as the audit log's start record gives the operator.
  h.operatorName = platform::identity::OperatorLogin();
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
