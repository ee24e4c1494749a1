// The shared registry on PostgreSQL: the store that several hosts' runs share. It connects
// once per process, brings its schema up to date, checks that the role may do what the run
// will ask of it, and holds accounts with session advisory locks, which the server drops the
// moment the holder's connection ends (a host that crashes or a process killed frees them).
#pragma once

#include <memory>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "op/audit_log.h"
#include "op/registry/run_store.h"
#include "platform/error.h"

namespace tarnwick::op::registry {

// Who this run is, as the registry records a holder.
struct Holder {
  std::string runId;
  std::string operatorName;
  std::string host;
  long pid = 0;
};
// This process on this host, run by this user.
Holder ThisProcess(std::string runId);

// Whether a schema name is one the tool takes: letters, digits and "_", starting with a letter
// or "_", at most 63 bytes (what PostgreSQL keeps of a name).
bool ValidSchemaName(const std::string& name);

// A registry that could not be opened: the line to show, and what the operator can do.
class RegistryRefusal : public platform::ErrorValue {
 public:
  RegistryRefusal(std::string message, std::string hint) : message_(std::move(message)), hint_(std::move(hint)) {}
  std::string Error() const override { return message_; }
  const std::string& hint() const { return hint_; }

 private:
  std::string message_;
  std::string hint_;
};

struct RegistrySettings {
  std::string url;                  // postgres:// or postgresql://, already checked
  std::string schema = "tarnwick";  // a valid schema name
  std::string toolVersion;
  bool realRun = false;  // a real run holds accounts, so its role must be able to write
};

// What `registry status` shows of one account: its use cases by their latest outcome (done:
// migrated or a master copy; left: to migrate, or left alone by a plan; failed: failed or
// partially migrated), whether a run holds it now, and the hosts that have run it.
struct AccountStatus {
  std::string account;
  int64_t done = 0, left = 0, failed = 0;
  bool running = false;
  std::string runningHost;  // the host holding it now
  std::vector<std::string> hosts;
};

// Reads the fleet's state (one account's, when `account` is not empty) with a connection of its
// own; refusals as Open's.
platform::Result<std::vector<AccountStatus>> ReadFleetStatus(const RegistrySettings& settings,
                                                             const std::string& account);

// The records of the registry's audit trail, in order, checked as `audit verify` checks a file:
// rows numbered 1, 2, ... without a gap, each row's hash its record's, each record chained onto
// the one before. Its text is verify's ("ok: N records" or the first bad row and why).
struct RegistryAuditVerdict {
  bool ok = false;
  std::string text;
};
platform::Result<RegistryAuditVerdict> VerifyRegistryAudit(const RegistrySettings& settings, const std::string& head);

class PgRegistry : public RunStore, public AuditMirror, public std::enable_shared_from_this<PgRegistry> {
 public:
  // Refused with a RegistryRefusal before any other request of the run.
  static platform::Result<std::shared_ptr<PgRegistry>> Open(const RegistrySettings& settings, Holder self);

  platform::Result<std::unique_ptr<AccountHold>> HoldAccount(const std::string& accountId) override;
  platform::Error RecordOutcome(const OutcomeRow& row) override;
  platform::Error Flush() override;
  platform::Error Failure() const override;
  platform::Error JoinFleet(const std::string& fleet, const std::vector<std::string>& accounts) override;
  platform::Result<std::optional<FleetClaim>> ClaimNext(const std::string& fleet) override;
  platform::Error FinishClaim(const std::string& fleet, const std::string& account, bool failed) override;
  uint64_t QueueAudit(std::string draft) override;
  platform::Error KeepAuditThrough(uint64_t number) override;
  std::string AuditHead() const override;

  // The URL as shown (its password masked).
  const std::string& shownURL() const;

  ~PgRegistry() override;

 private:
  struct State;  // the connection and what it was opened with; libpq stays out of this header
  PgRegistry();
  friend class RegistryHold;
  void Release(const std::string& lockKey);

  std::unique_ptr<State> s_;
};

}  // namespace tarnwick::op::registry
