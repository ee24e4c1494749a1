// The fingerprint of a use case: what the engine reads of its models (id, type, container type,
// deleted flag), so that a use case whose models changed after the review is not migrated
// unseen. The order the service lists the models in does not count.
#pragma once

#include <string>

#include "client/models/governance.h"

namespace tarnwick::op::plan {

// 64 lower-case hex digits: the SHA-256 of the models' tuples, each encoded as a JSON array,
// sorted, one per line. Only the four fields are read, through the model's accessors.
std::string UsecaseFingerprint(const client::models::UsecaseMigrationData& usecase);

}  // namespace tarnwick::op::plan
