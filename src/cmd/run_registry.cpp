/*
 * Checks the registry options, opens the store they describe, and reports what goes wrong. The two
 * checks hand their finding back to the caller, empty or null meaning no objection. openRegistry
 * packs a failure into a RegistryRefused, while registryReadFailed prints the same two pieces,
 * error text and hint, for commands that stop there.
 */
#include "cmd/run_registry.h"

#include "cmd/version.h"
#include "op/registry/pg_registry.h"
#include "platform/pg/registry_url.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/console.h"

namespace tarnwick::cmd {

std::string registrySchemaCheck(const std::string& name) {
  if (op::registry::ValidSchemaName(name)) return {};
  return "schema name \"" + name + "\" is not one the registry takes: letters, digits and _, starting with a letter "
         "or _, at most 63 bytes";
}

platform::Error registryURLError(const RunOptions& o) {
  if (o.registry.empty()) return nullptr;
  return platform::pg::CheckURL(o.registry, "--registry");
}

int registryReadFailed(const platform::Error& err) {
  platform::term::Err("Error: " + err->Error() + "\n");
  // Only a RegistryRefusal somewhere in the error's chain can supply a hint; other failures print
  // the "Error:" line alone.
  if (auto refusal = platform::FindInChain<op::registry::RegistryRefusal>(err); refusal && !refusal->hint().empty())
    platform::term::Err("hint: " + refusal->hint() + "\n");
  return 1;
}

std::expected<std::shared_ptr<op::RunStore>, RegistryRefused> openRegistry(const RunOptions& o,
                                                                           const std::string& runId) {
  op::registry::RegistrySettings settings;
  settings.url = o.registry;
  settings.schema = o.registrySchema.empty() ? "tarnwick" : o.registrySchema;
  settings.toolVersion = kVersion;
  settings.realRun = !o.dryRun;
  auto registry = op::registry::PgRegistry::Open(settings, op::registry::ThisProcess(runId));
  if (!registry) {
    auto refusal = platform::FindInChain<op::registry::RegistryRefusal>(registry.error());
    return std::unexpected(RegistryRefused{registry.error()->Error(), refusal ? refusal->hint() : ""});
  }
  // Logs shownURL() and not settings.url, the raw --registry text that can hold a password. It has
  // to precede the return, which moves the registry out.
  platform::stdlog::Print("registry: " + (*registry)->shownURL() + ", schema " + settings.schema);
  return std::shared_ptr<op::RunStore>(std::move(*registry));
}

}  // namespace tarnwick::cmd
