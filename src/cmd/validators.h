// The two checks the run driver makes before an account run or an account-file run.
#pragma once

#include <string>

namespace tarnwick::cmd {

// Returns only when the id is the on-premises one (op::kOnPremisesAccountId) or ends in 32 ASCII
// letters or digits; otherwise logs
// "Account id %s is invalid" and ends the process with status 1.
void validateAccountId(const std::string& accountId);
// Returns unless the path does not exist; then logs "File %s does not exist" and ends the
// process with status 1. Other status errors (a denied access, say) are accepted.
void validateFilePath(const std::string& filePath);

}  // namespace tarnwick::cmd
