// Reading a plan file's bytes back into a Plan, refusing anything that is not one whole plan of
// a version this tool knows: a plan that is misread would migrate what nobody reviewed.
#pragma once

#include <ctime>
#include <string_view>

#include "op/plan/plan.h"
#include "platform/error.h"

namespace tarnwick::op::plan {

// The plan in `bytes`, or an error saying why they are not one ("\"created_at\" is missing",
// "use case U of inventory I (account A) appears twice with different fingerprints"). A pure
// function of its input: any bytes give a plan or an error.
platform::Result<Plan> ParsePlan(std::string_view bytes);


}  // namespace tarnwick::op::plan
