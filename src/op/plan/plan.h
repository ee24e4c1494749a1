// A plan (--plan-out, --plan): what a reviewed dry run found to migrate, so that a later real
// run migrates exactly that and nothing else. Plain records; the writer, the reader, the
// fingerprint and the decision per use case live beside it, one file each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::op::plan {

// What the document says it is; a reader refuses anything else.
inline constexpr const char* kPlanFormat = "tarnwick-plan";
inline constexpr int64_t kPlanFormatVersion = 1;

// Which use cases a run covers. A plan applies only to a run of the same scope.
struct PlanScope {
  std::string kind;                       // "account", "account_file" or "usecase"
  std::vector<std::string> accounts;      // the account, or the account file's ids in file order
  std::vector<std::string> inventoryIds;  // --inventory-ids, as given
  std::string inventoryId;                // the single use case's inventory
  std::string usecaseId;                  // the single use case
  bool operator==(const PlanScope&) const = default;
};

// One use case the real run is to migrate.
struct PlanUsecase {
  std::string inventoryId;
  std::string usecaseId;
  std::string name;
  std::string dataModel;
  std::string fingerprint;  // of its models, see fingerprint.h: 64 hex digits
  bool operator==(const PlanUsecase&) const = default;
};

struct PlanAccount {
  std::string accountId;
  std::vector<PlanUsecase> usecases;  // in listing order
  bool operator==(const PlanAccount&) const = default;
};

// Never a secret in it: the server URL has any password masked, and no key or token is kept.
struct Plan {
  int64_t formatVersion = kPlanFormatVersion;
  std::string toolVersion;
  std::string createdAt;    // UTC, "2026-01-02T03:04:05Z"
  std::string server;       // masked as platform::url::Redacted masks it
  std::string environment;  // --environment-name
  PlanScope scope;
  std::vector<PlanAccount> accounts;  // each account the dry run reached, in the order it started
  bool operator==(const Plan&) const = default;
};

}  // namespace tarnwick::op::plan
