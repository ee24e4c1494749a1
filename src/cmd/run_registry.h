// The shared registry of a run given --registry: its URL checked before anything connects, and
// the registry opened (reached, its schema brought up to date, the role's rights checked)
// before the first request to the service, so a registry that cannot serve the run stops it
// before it has done anything.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "cmd/run_options.h"
#include "op/registry/run_store.h"
#include "platform/error.h"

namespace tarnwick::cmd {

// The variable that gives --registry when the flag is not given.
inline constexpr const char* kRegistryVariable = "TARNWICK_REGISTRY";

// The flag's rule for --registry-schema: "" when the name is taken, else why not.
std::string registrySchemaCheck(const std::string& name);

// The URL's rule (postgres://, TLS unless the host is loopback): an error names --registry.
platform::Error registryURLError(const RunOptions& options);

// A refusal carries its "hint:" line after the error's own.
struct RegistryRefused {
  std::string message;
  std::string hint;
};

// Says why a command that reads the registry (registry status, audit verify) could not: an
// "Error:" line, and the refusal's "hint:" line when it has one, on standard error. Returns 1.
int registryReadFailed(const platform::Error& err);

// The run's registry, or why the run cannot have it. Writes its "registry:" line to the log.
std::expected<std::shared_ptr<op::RunStore>, RegistryRefused> openRegistry(const RunOptions& options,
                                                                           const std::string& runId);

}  // namespace tarnwick::cmd
