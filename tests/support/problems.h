// Test helpers for the core's problems.
#pragma once

#include <string>

#include "core/sdk_problem.h"

namespace tarnwick::testing {

// The discriminator of the first SDKProblem in the error's chain, or "".
inline std::string DiscriminatorOf(const platform::Error& err) {
  auto p = platform::FindInChain<core::SDKProblem>(err);
  return p ? p->discriminator() : "";
}

}  // namespace tarnwick::testing
