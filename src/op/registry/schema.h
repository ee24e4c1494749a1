// The registry's own schema, created and upgraded by the tool in numbered steps, each recorded
// in the schema's "schema_versions" table with the tool version that applied it. Steps run
// under a lock of their own, so two first runs at once do not race, and a schema newer than
// this tool is refused rather than written to by a tool that does not know it.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/pg/connection.h"

namespace tarnwick::op::registry {

// The version this tool's steps lead to.
int LatestSchemaVersion();

// Brings the schema (whose name is quoted as `schema`, an identifier ready for a statement) up
// to LatestSchemaVersion, or refuses: newer than this tool, or an upgrade the role may not make.
// `name` is the schema's name as given, for messages and the lock.
platform::Error UpgradeSchema(const platform::pg::Connection& conn, const std::string& name, const std::string& schema,
                              const std::string& toolVersion);

}  // namespace tarnwick::op::registry
