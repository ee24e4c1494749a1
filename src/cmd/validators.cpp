// The two checks the run driver makes before an account run or an account-file run.
#include <sys/stat.h>

#include <cerrno>

#include "cmd/validators.h"
#include "op/account_id.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::cmd {

namespace stdlog = platform::stdlog;

void validateAccountId(const std::string& accountId) {
  stdlog::Printf("Validating account id %s", accountId.c_str());
  if (accountId == op::kOnPremisesAccountId) return;
  if (!op::extractAccountId(accountId).empty()) return;
  stdlog::Fatalf("Account id %s is invalid", accountId.c_str());
}

void validateFilePath(const std::string& filePath) {
  stdlog::Printf("Validating file %s", filePath.c_str());
  struct stat info {};
  if (::stat(filePath.c_str(), &info) != 0 && errno == ENOENT) {
    stdlog::Fatalf("File %s does not exist", filePath.c_str());
  }
}

}  // namespace tarnwick::cmd
