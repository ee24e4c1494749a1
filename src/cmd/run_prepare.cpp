#include "cmd/run_prepare.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "cmd/run_plan.h"
#include "cmd/run_registry.h"
#include "cmd/server_url.h"
#include "platform/fs/temporaries.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/console.h"

namespace tarnwick::cmd {
namespace {

int Refused(const std::string& why) {
  platform::term::Err("Error: " + why + "\n");
  return 1;
}

// Where credentials go and whom the run trusts: refused before anything else, so that no request
// (and no summary file, no audit record) comes of it.
platform::Result<CaTrust> CheckConnection(RunOptions& o) {
  auto server = serverURL(o.serverURL);
  if (!server) return std::unexpected(server.error());
  o.serverURL = *server;
  if (platform::Error err = iamURLError()) return std::unexpected(err);
  if (platform::Error err = proxyURLError(o.serverURL, o.environmentName)) return std::unexpected(err);
  if (platform::Error err = registryURLError(o)) return std::unexpected(err);
  return caTrust(o.caCert);
}

// The plan flags' own rules, then the plan itself: a plan that does not fit this run is
// refused before any request, so nothing unreviewed can be migrated.
platform::Error LoadAppliedPlan(RunOptions& o, PreparedRun& run) {
  if (platform::Error err = planFlagError(o)) return err;
  if (o.plan.empty()) return nullptr;
  auto applied = loadPlan(o, std::time(nullptr));
  if (!applied) return applied.error();
  o.planSha256 = applied->sha256;  // the summary file and the audit log carry it
  run.planIndex = std::make_shared<const op::plan::PlanIndex>(applied->plan);
  return nullptr;
}

// The temporary files that runs killed, or ended by a fatal error, left beside the plan or the
// summary file (each as large as the document it was to become): removed once their process is
// gone, and named in one line. A folder that cannot be read is passed over: making this run's
// own file there says what is wrong with it.
void RemoveLeftTemporaries(const RunOptions& o) {
  std::vector<std::string> folders, removed;
  for (const std::string* path : {&o.planOut, &o.summaryFile}) {
    if (path->empty()) continue;
    std::string folder = platform::fs::FolderOf(*path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const auto& folder : folders) {
    auto gone = platform::fs::RemoveStaleTemporaries(folder);
    if (gone) removed.insert(removed.end(), gone->begin(), gone->end());
  }
  if (removed.empty()) return;
  std::string list;
  for (const auto& path : removed) list += (list.empty() ? "" : ", ") + path;
  platform::stdlog::Print(removed.size() == 1
                              ? "removed 1 temporary file left by a run that no longer runs: " + list
                              : "removed " + std::to_string(removed.size()) +
                                    " temporary files left by runs that no longer run: " + list);
}

// Where a dry run's plan goes: its scope is fixed now, and a path that cannot take the file is
// refused now, not found out when the run ends. An error is the whole refusal.
platform::Error PreparePlanOut(const RunOptions& o, PreparedRun& run) {
  if (o.planOut.empty()) return nullptr;
  auto scope = runScope(o);
  if (!scope) return platform::NewError("--plan-out: " + scope.error()->Error());
  auto file = platform::fs::PendingReplacement::Create(o.planOut);
  if (!file) return platform::NewError("--plan-out cannot be written: " + file.error()->Error());
  run.planScope = std::move(*scope);
  run.planFile.emplace(std::move(*file));
  run.planBuilder = std::make_shared<op::plan::PlanBuilder>();
  return nullptr;
}

}  // namespace

std::expected<PreparedRun, int> prepareRun(RunOptions& o, RunEnd& end) {
  PreparedRun run;
  auto trust = CheckConnection(o);
  if (!trust) return std::unexpected(Refused(trust.error()->Error()));
  run.trust = *trust;
  platform::Error planRefused = LoadAppliedPlan(o, run);
  // The audit log opens before any refusal that follows, so a run refused from here on leaves
  // its start and an end record saying why.
  // The registry before the audit log: the log's records go to its trail too. One that cannot
  // serve the run refuses it before anything is recorded anywhere.
  const std::string runId = op::NewAuditRunId();  // the registry's holder and the audit records name it
  if (!o.registry.empty()) {
    auto store = openRegistry(o, runId);
    if (!store) {
      (void)Refused(store.error().message);
      if (!store.error().hint.empty()) platform::term::Err("hint: " + store.error().hint + "\n");
      return std::unexpected(1);
    }
    run.store = std::move(*store);
  }
  if (!o.auditLog.empty() || run.store) {
    if (platform::Error err =
            end.OpenAudit(o.auditLog, o, std::dynamic_pointer_cast<op::AuditMirror>(run.store), runId)) {
      return std::unexpected(Refused((o.auditLog.empty() ? "the registry's audit trail cannot be written: "
                                                         : "--audit-log cannot be opened: ") +
                                     err->Error()));
    }
  }
  auto refuse = [&end](const std::string& why) {
    (void)Refused(why);
    return std::unexpected(end.Finish(1, why));
  };
  if (planRefused) return refuse(planRefused->Error());
  RemoveLeftTemporaries(o);  // before this run makes its own
  if (platform::Error err = PreparePlanOut(o, run)) return refuse(err->Error());
  // Armed before any request, so that a run ended by a failed login or precheck leaves its
  // document too; and a path that cannot take it is refused now, not found out when a long run
  // ends.
  if (!o.summaryFile.empty()) {
    if (platform::Error err = end.ArmSummary(o.summaryFile, o, run.summary))
      return refuse("--summary-file cannot be written: " + err->Error());
  }
  return run;
}

}  // namespace tarnwick::cmd
