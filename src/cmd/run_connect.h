// The second step of a run: the service client from the options, the connection proved
// (heartbeat), the account id settled (the on-premises platform's own), the prechecks run and the
// reports folder made.
#pragma once

#include <memory>

#include "client/auth/vellix_auth_client.h"
#include "cmd/ca_trust.h"
#include "cmd/run_options.h"

namespace tarnwick::cmd {

// The client, ready for the scope; null when an interrupt came first (the run then ends with the
// interrupt's status). Every failure ends the process through the fatal line. Sets the options'
// account id to the one the run works under.
std::shared_ptr<client::auth::VellixAuthClient> connect(RunOptions& options, const CaTrust& trust);

}  // namespace tarnwick::cmd
