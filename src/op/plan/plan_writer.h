// The plan as the file holds it: one indented JSON document, ending with a line break.
#pragma once

#include <string>

#include "op/plan/plan.h"

namespace tarnwick::op::plan {

// The document's bytes. ParsePlan of them gives back `plan` (for texts that are valid UTF-8).
std::string PlanDocument(const Plan& plan);

}  // namespace tarnwick::op::plan
