/*
 * Turns the run's options into an authenticated client and proves it usable before any work is
 * dispatched. The heartbeat comes first, then the account is settled, the precheck runs against it
 * and the report directory is made. An interrupt yields a null client, which runDriver turns into
 * a quiet return, while other failures of the heartbeat or precheck end the process.
 */
#include "cmd/run_connect.h"

#include <map>
#include <string>

#include "client/api/governance_api.h"
#include "cmd/version.h"
#include "op/precheck.h"
#include "op/report_files.h"
#include "platform/fs/fs.h"
#include "platform/stdlog/stdlog.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"

namespace tarnwick::cmd {

namespace stdlog = platform::stdlog;

namespace {

client::auth::ClientOptions ClientOptionsOf(const RunOptions& o, const CaTrust& trust) {
  client::auth::ClientOptions c;
  c.url = o.serverURL;
  c.username = o.username;
  c.password = o.password;
  c.apiKey = o.apiKey;
  c.clientId = o.clientId;
  c.clientSecret = o.clientSecret;
  c.disableSSLVerification = o.disableSSLVerification;
  c.environmentName = o.environmentName;
  c.headers = {};  // extra header fields of token requests; the service requests never carry them
  c.maxRate = o.maxRate;
  c.retryThrottled = o.retryThrottled;
  c.caFile = trust.file;
  c.caPath = trust.dir;
  c.userAgent = std::string("tarnwick/") + kVersion;
  return c;
}

// False when an interrupt came while retrying; a failure ends the process.
bool ProveConnection(const client::auth::VellixAuthClient& client) {
  stdlog::Print("Verifying connection to Vellix API");
  auto heartbeat = client::api::GetVellixHeartbeat(client);
  // Tested before the failure below, so that a stop asked for by the user is not reported as a
  // failed connection.
  if (!heartbeat && platform::term::Interrupted()) return false;  // stopped while retrying
  if (!heartbeat || heartbeat->Status != "ok") {
    stdlog::Print("Vellix connection failed");
    // Must not return: the next line reads the heartbeat, which holds no value here.
    if (!heartbeat) stdlog::Fatal(heartbeat.error()->Error());
    stdlog::Fatalf("heartbeat status is \"%s\", not \"ok\"", heartbeat->Status.c_str());
  }
  stdlog::Print("Vellix connection successful");
  return !platform::term::Interrupted();
}

}  // namespace

std::shared_ptr<client::auth::VellixAuthClient> connect(RunOptions& o, const CaTrust& trust) {
  auto client = client::auth::GetVellixAuthClient(ClientOptionsOf(o, trust));
  if (!ProveConnection(*client)) return nullptr;
  // Written back into the caller's options, so the dispatch and finish steps work with the same
  // account as the checks below.
  o.accountId = runAccountId(o);
  if (!o.inventoryIds.empty() && o.accountId.empty())
    stdlog::Fatal("A specific account where the inventory ids exist must be provided");
  platform::Error precheck = op::Precheck(o.accountId, o.skipCatalogMigrationCheck, *client);
  // An interrupt wins over a precheck error, which may only be its result.
  if (platform::term::Interrupted()) return nullptr;
  if (precheck) stdlog::Fatal(precheck->Error());
  // A directory that cannot be made is reported, but does not stop the run.
  if (platform::fs::Stat(op::ReportDir) == platform::fs::Existence::Missing) {
    if (platform::Error err = platform::fs::Mkdir(op::ReportDir))
      platform::term::Out("Error creating reports directory: " + err->Error() + "\n");
  }
  return client;
}

}  // namespace tarnwick::cmd
