#include "cmd/run.h"

#include <algorithm>
#include <optional>

#include "client/api/governance_api.h"
#include "client/auth/vellix_auth_client.h"
#include "cmd/ca_trust.h"
#include "cmd/root.h"
#include "cmd/run_audit.h"
#include "cmd/run_plan.h"
#include "cmd/server_url.h"
#include "cmd/summary_file.h"
#include "op/account_id.h"
#include "op/plan/plan_builder.h"
#include "op/plan/plan_decision.h"
#include "op/plan/plan_writer.h"
#include "op/precheck.h"
#include "op/progress.h"
#include "op/report_files.h"
#include "op/run_summary.h"
#include "op/scopes.h"
#include "platform/term/console.h"
#include "platform/fs/fs.h"
#include "platform/fs/new_file.h"
#include "platform/fs/temporaries.h"
#include "platform/sha256.h"
#include "platform/term/interrupt.h"
#include "platform/term/status_line.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::cmd {

RunOptions readRunOptions(const platform::flags::Command& cmd) {
  RunOptions o;
  auto str = [&](const char* name) { return cmd.GetString(name).value_or(""); };
  auto flag = [&](const char* name) { return cmd.GetBool(name).value_or(false); };
  o.serverURL = str("server");
  o.accountId = str("account");
  o.apiKey = str("api-key");
  o.username = str("username");
  o.password = str("password");
  o.clientId = str("client-id");
  o.clientSecret = str("client-secret");
  o.disableSSLVerification = flag("disable-ssl-verification");
  o.environmentName = str("environment-name");
  o.filePath = str("filepath");
  o.dryRun = flag("dry-run");
  o.skipValidation = flag("skip-validation");
  o.threadCount = cmd.GetInt("thread-count").value_or(0);
  o.inventoryIds = cmd.GetStringList("inventory-ids").value_or(std::vector<std::string>{});
  o.inventoryId = str("inventory-id");
  o.usecaseId = str("usecase-id");
  o.skipCatalogMigrationCheck = flag("skip-catalog-migration-check");
  o.maxRate = cmd.GetInt("max-rate").value_or(0);
  o.parallelAccounts = cmd.GetInt("parallel-accounts").value_or(1);
  o.retryThrottled = flag("retry-throttled");
  o.caCert = str("ca-cert");
  o.summaryFile = str("summary-file");
  o.detailedExitCode = flag("detailed-exit-code");
  o.auditLog = str("audit-log");
  o.planOut = str("plan-out");
  o.plan = str("plan");
  o.planSha256 = str("plan-sha256");
  o.planMaxAge = str("plan-max-age");
  return o;
}

namespace {

// The temporary files that runs killed, or ended by a fatal error, left beside the plan or the
// summary file (each as large as the document it was to become): removed once their process is
// gone, and named in one line. A folder that cannot be read is passed over: making this run's
// own file there says what is wrong with it.
void removeLeftTemporaries(const RunOptions& o) {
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

}  // namespace

std::string runAccountId(const RunOptions& o) {
  // The on-premises platform runs under its one account id.
  if (o.environmentName == "dunmora" || o.environmentName == "vrk") return std::string(op::kOnPremisesAccountId);
  return o.accountId;
}

int runDriver(const platform::flags::Command& cmd, const std::vector<std::string>&) {
  namespace stdlog = platform::stdlog;
  RunOptions o = readRunOptions(cmd);
  // Refused before anything else, so that no request (and no summary file) comes of it.
  auto server = serverURL(o.serverURL);
  if (!server) {
    platform::term::Err("Error: " + server.error()->Error() + "\n");
    return 1;
  }
  o.serverURL = *server;
  if (platform::Error err = iamURLError()) {
    platform::term::Err("Error: " + err->Error() + "\n");
    return 1;
  }
  if (platform::Error err = proxyURLError(o.serverURL, o.environmentName)) {
    platform::term::Err("Error: " + err->Error() + "\n");
    return 1;
  }
  auto trust = caTrust(o.caCert);
  if (!trust) {
    platform::term::Err("Error: " + trust.error()->Error() + "\n");
    return 1;
  }
  // The plan flags' own rules, then the plan itself: a plan that does not fit this run is
  // refused before any request, so nothing unreviewed can be migrated.
  platform::Error planRefused = planFlagError(o);
  std::shared_ptr<const op::plan::PlanIndex> planIndex;
  if (!planRefused && !o.plan.empty()) {
    auto applied = loadPlan(o, std::time(nullptr));
    if (applied) {
      o.planSha256 = applied->sha256;  // the summary file and the audit log carry it
      planIndex = std::make_shared<const op::plan::PlanIndex>(applied->plan);
    } else {
      planRefused = applied.error();
    }
  }
  // The audit log opens before any refusal that follows, so a run refused from here on leaves
  // its start and an end record saying why.
  if (!o.auditLog.empty()) {
    if (platform::Error err = startRunAudit(o.auditLog, o)) {
      platform::term::Err("Error: --audit-log cannot be opened: " + err->Error() + "\n");
      return 1;
    }
    // A fatal end writes the end record too; with a summary file its hook does (it writes both).
    if (o.summaryFile.empty())
      platform::stdlog::SetFatalHook([](std::string_view message) { (void)writeSummaryFile(1, message); });
  }
  auto refuse = [](const std::string& why) {
    platform::term::Err("Error: " + why + "\n");
    (void)finishRunAudit(1, why);
    return 1;
  };
  if (planRefused) return refuse(planRefused->Error());
  removeLeftTemporaries(o);  // before this run makes its own
  // Where a dry run's plan goes: its scope is fixed now, and a path that cannot take the file is
  // refused now, not found out when the run ends.
  std::optional<platform::fs::PendingReplacement> planFile;
  std::optional<op::plan::PlanScope> planScope;
  std::shared_ptr<op::plan::PlanBuilder> planBuilder;
  if (!o.planOut.empty()) {
    auto scope = runScope(o);
    if (!scope) return refuse("--plan-out: " + scope.error()->Error());
    auto file = platform::fs::PendingReplacement::Create(o.planOut);
    if (!file) return refuse("--plan-out cannot be written: " + file.error()->Error());
    planScope = std::move(*scope);
    planFile.emplace(std::move(*file));
    planBuilder = std::make_shared<op::plan::PlanBuilder>();
  }
  // Armed first, so that a run ended by a failed login or precheck leaves its document too;
  // and a path that cannot take it is refused now, not found out when a long run ends.
  auto summary = std::make_shared<op::RunSummary>();
  if (!o.summaryFile.empty()) {
    if (platform::Error err = armSummaryFile(o.summaryFile, o, summary))
      return refuse("--summary-file cannot be written: " + err->Error());
  }
  // Live progress only for a person watching a terminal; logs and pipes get the plain lines.
  std::optional<platform::term::StatusLine> progress;
  if (platform::term::StatusLine::TerminalWanted()) progress.emplace(op::CurrentProgressText);

  // Extra header fields of token requests; the service requests never carry them.
  std::map<std::string, std::string> headers;
  client::auth::ClientOptions clientOptions;
  clientOptions.url = o.serverURL;
  clientOptions.username = o.username;
  clientOptions.password = o.password;
  clientOptions.apiKey = o.apiKey;
  clientOptions.clientId = o.clientId;
  clientOptions.clientSecret = o.clientSecret;
  clientOptions.disableSSLVerification = o.disableSSLVerification;
  clientOptions.environmentName = o.environmentName;
  clientOptions.headers = headers;
  clientOptions.maxRate = o.maxRate;
  clientOptions.retryThrottled = o.retryThrottled;
  clientOptions.caFile = trust->file;
  clientOptions.caPath = trust->dir;
  clientOptions.userAgent = std::string("tarnwick/") + kVersion;
  auto client = client::auth::GetVellixAuthClient(clientOptions);

  stdlog::Print("Verifying connection to Vellix API");
  auto heartbeat = client::api::GetVellixHeartbeat(*client);
  if (!heartbeat && platform::term::Interrupted()) return 0;  // stopped while retrying
  if (!heartbeat || heartbeat->Status != "ok") {
    stdlog::Print("Vellix connection failed");
    if (!heartbeat) stdlog::Fatal(heartbeat.error()->Error());
    stdlog::Fatalf("heartbeat status is \"%s\", not \"ok\"", heartbeat->Status.c_str());
  }
  stdlog::Print("Vellix connection successful");
  if (platform::term::Interrupted()) return 0;

  o.accountId = runAccountId(o);

  if (!o.inventoryIds.empty() && o.accountId.empty())
    stdlog::Fatal("A specific account where the inventory ids exist must be provided");

  platform::Error precheck = op::Precheck(o.accountId, o.skipCatalogMigrationCheck, *client);
  if (platform::term::Interrupted()) return 0;
  if (precheck) stdlog::Fatal(precheck->Error());

  if (platform::fs::Stat(op::ReportDir) == platform::fs::Existence::Missing) {
    if (platform::Error err = platform::fs::Mkdir(op::ReportDir))
      platform::term::Out("Error creating reports directory: " + err->Error() + "\n");
  }

  op::MigrationOptions migration;
  migration.dryRun = o.dryRun;
  migration.skipValidation = o.skipValidation;
  migration.threadCount = o.threadCount;
  migration.parallelAccounts = o.parallelAccounts;
  migration.audit = runAuditLog();
  migration.plan = planIndex;
  migration.planOut = planBuilder;
  // The detailed status is read from the same counts as the summary file, and so is whether a
  // plan covers every account; a fatal end's audit records take the failing account's counts
  // from it too.
  if (!o.summaryFile.empty() || o.detailedExitCode || planBuilder || !o.auditLog.empty()) migration.summary = summary;
  platform::Error err;
  if (!o.filePath.empty()) {
    validateFilePath(o.filePath);
    err = op::UsecaseMigrationForAllAccounts(o.filePath, migration, *client);
  } else if (!o.inventoryId.empty() && !o.usecaseId.empty()) {
    err = op::UsecaseMigration(o.usecaseId, o.inventoryId, o.accountId, migration, *client);
  } else if (!o.accountId.empty()) {
    validateAccountId(o.accountId);
    err = op::UsecaseMigrationForAccount(o.accountId, o.inventoryIds, migration, *client);
  }
  // Fail closed: once the audit log could take no more records no migrate call started, and a
  // run whose evidence is incomplete has failed, whatever else it came to.
  if (migration.audit) {
    if (platform::Error failed = migration.audit->Failure()) {
      stdlog::Print("Error: the audit log can take no more records (" + failed->Error() +
                    "): no migrate call started after that; the calls then in flight finished and are in the "
                    "state files");
      return 1;
    }
  }
  if (err && !platform::term::Interrupted()) stdlog::Fatal(err->Error());
  if (planFile) {
    // An interrupted dry run did not see every use case: its plan would leave some out unseen.
    if (platform::term::Interrupted()) {
      stdlog::Print("plan not written: the run was interrupted");
    } else if (std::string gap = planGap(summary->Accounts()); !gap.empty()) {
      // A plan lacking an account would pass for a review of it; the run asked for a plan and
      // got none, so it failed. Its temporary file goes first.
      planFile.reset();
      stdlog::Print("plan not written: " + gap + "; a plan must cover every account" +
                    (o.filePath.empty() ? "" : " of the file"));
      return 1;
    } else {
      std::string document =
          op::plan::PlanDocument(newPlan(o, *planScope, planBuilder->Accounts(), std::time(nullptr)));
      if (platform::Error werr = planFile->Commit(document)) stdlog::Fatal("plan not written: " + werr->Error());
      stdlog::Print("plan written: " + o.planOut + " (sha256:" + platform::Sha256Hex(document) + ")");
    }
  }
  if (o.detailedExitCode) {
    for (const auto& account : summary->Accounts())
      if (op::LeftToDo(account, o.dryRun)) return kExitLeftToDo;
  }
  return 0;
}

}  // namespace tarnwick::cmd
