// The run's side of plans: the scope of a run as a plan records it, --plan read and checked
// against the run before any request, and the plan that a dry run with --plan-out writes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/run_options.h"
#include "op/plan/plan.h"
#include "op/run_summary.h"
#include "platform/error.h"

namespace tarnwick::cmd {

// The plan flags' rules among themselves: --plan-out only on a dry run, --plan-sha256 and
// --plan-max-age only with --plan. Null when they hold.
platform::Error planFlagError(const RunOptions& options);

// The scope of the run the options describe, as a plan records it; an account file is read
// for its ids (an error names the file when it cannot be read).
platform::Result<op::plan::PlanScope> runScope(const RunOptions& options);

// The flag checks of --plan-max-age and --plan-sha256: "" when the value is good, else why not.
std::string durationCheck(const std::string& text);
std::string sha256Check(const std::string& text);

// How far ahead of this machine's clock a plan's creation time may be.
inline constexpr int64_t kPlanClockSkew = 60;

// The plan of --plan, read and checked against the run: its bytes' SHA-256 against
// --plan-sha256, its server, environment and scope against the run's, its creation time not
// ahead of `now` by more than kPlanClockSkew, its age against --plan-max-age (at `now`). The
// error is the whole message for the operator, naming the path and the reason. Makes no request.
struct AppliedPlan {
  op::plan::Plan plan;
  std::string sha256;  // of the file's bytes, 64 hex digits
};
platform::Result<AppliedPlan> loadPlan(const RunOptions& options, std::time_t now);

// The plan a dry run writes: this run's header (version, time, masked server, environment,
// scope) and the accounts it gathered.
op::plan::Plan newPlan(const RunOptions& options, op::plan::PlanScope scope,
                       std::vector<op::plan::PlanAccount> accounts, std::time_t now);

// Why a dry run's plan must not be written although the run went on: an account ended early
// (its listing failed, say), so the plan would lack its use cases with nothing saying so and a
// real run applying it would leave them alone. "account X failed" or "accounts X, Y failed", by
// each account's latest run; "" when every account got as far as its use cases.
std::string planGap(const std::vector<op::AccountSummary>& accounts);


}  // namespace tarnwick::cmd
