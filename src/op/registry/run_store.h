// Where a run keeps what other runs, on this machine or others, must see: today the hold on an
// account that keeps a second real run of it out. The local files (the account's lock in
// reports/) are always kept; a shared registry adds its own hold beside them. The engine and
// the scopes see only this seam, never how a store keeps things.
#pragma once

#include <memory>
#include <string>

#include "platform/error.h"

namespace tarnwick::op {

// Held while it lives; ending it lets the next run have the account.
class AccountHold {
 public:
  virtual ~AccountHold() = default;
};

class RunStore {
 public:
  virtual ~RunStore() = default;
  // Holds the account for this run. An error is the whole refusal, naming who holds it (host
  // and process at least) or why it cannot be held: the account is then left alone.
  virtual platform::Result<std::unique_ptr<AccountHold>> HoldAccount(const std::string& accountId) = 0;
};

}  // namespace tarnwick::op
