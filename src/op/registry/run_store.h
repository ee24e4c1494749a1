// Where a run keeps what other runs, on this machine or others, must see: today the hold on an
// account that keeps a second real run of it out. The local files (the account's lock in
// reports/) are always kept; a shared registry adds its own hold beside them. The engine and
// the scopes see only this seam, never how a store keeps things.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnwick::op {

// Held while it lives; ending it lets the next run have the account.
class AccountHold {
 public:
  virtual ~AccountHold() = default;
};

// One use case's outcome in one run, as the fleet's state keeps it.
struct OutcomeRow {
  std::string account;
  std::string inventory;
  std::string usecase;
  std::string name;
  std::string outcome;  // "migrated", "partially migrated", "failed", "master copy", "to migrate", "not migrated by plan"
  std::string reason;   // the service's message for a failure, the plan's reason; else ""
  std::string answerSha256;  // a real run's answer file; else ""
  bool dryRun = true;
};

// An account of a fleet that this process claimed: held, as HoldAccount holds, until it ends.
struct FleetClaim {
  std::string account;
  std::unique_ptr<AccountHold> hold;
};

class RunStore {
 public:
  virtual ~RunStore() = default;
  // Holds the account for this run. An error is the whole refusal, naming who holds it (host
  // and process at least) or why it cannot be held: the account is then left alone.
  virtual platform::Result<std::unique_ptr<AccountHold>> HoldAccount(const std::string& accountId) = 0;
  // Keeps one use case's outcome; from any thread. It may be sent later, with others: an
  // account's rows are all kept before its hold is let go, and Flush waits for every one.
  virtual platform::Error RecordOutcome(const OutcomeRow& row) = 0;
  // Returns once every outcome recorded so far is kept; the first failure, if any.
  virtual platform::Error Flush() = 0;
  // Why the store keeps nothing more (its connection lost, a row refused); null while it keeps.
  // Whoever keeps evidence or exclusion in it must then start no new migrate call: a lost
  // connection has also lost the account's hold.
  virtual platform::Error Failure() const = 0;

  // Fleets: an account file that several processes, on several hosts, work through together.
  // Adds the file's accounts, in order, to the fleet (those it has already stay as they are, so a
  // rerun resumes it).
  virtual platform::Error JoinFleet(const std::string& fleet, const std::vector<std::string>& accounts) = 0;
  // The fleet's next account that no process holds and none has finished, claimed and held by
  // this one; nothing when none is left. An account whose claimer died is claimed again.
  virtual platform::Result<std::optional<FleetClaim>> ClaimNext(const std::string& fleet) = 0;
  // The claimed account's run ended: no process of the fleet runs it again.
  virtual platform::Error FinishClaim(const std::string& fleet, const std::string& account, bool failed) = 0;
};

}  // namespace tarnwick::op
