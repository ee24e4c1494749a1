// The registry in a build without libpq (the static release, until it links libpq): the flags
// are there, and a run given --registry is refused before anything else, saying so.
#include "op/registry/pg_registry.h"
#include "platform/pg/registry_url.h"

namespace tarnwick::op::registry {

struct PgRegistry::State {
  std::string shown;
};

PgRegistry::PgRegistry() : s_(std::make_unique<State>()) {}
// Defined here because deleting s_ needs the complete State.
PgRegistry::~PgRegistry() = default;
const std::string& PgRegistry::shownURL() const { return s_->shown; }

// Neither argument is read and no PgRegistry is made, so a caller gets the refusal before any
// connection is tried. The second string is the hint shown to the operator.
platform::Result<std::shared_ptr<PgRegistry>> PgRegistry::Open(const RegistrySettings&, Holder) {
  return std::unexpected(std::make_shared<RegistryRefusal>(std::string(platform::pg::kNoRegistryInThisBuild),
                                                           "run the tarnwick of the Debian package or a build from "
                                                           "source, which have the registry"));
}

// An error, since a null hold inside a successful Result would read as an account that is held.
platform::Result<std::unique_ptr<AccountHold>> PgRegistry::HoldAccount(const std::string&) {
  return std::unexpected(platform::NewError(std::string(platform::pg::kNoRegistryInThisBuild)));
}

platform::Error PgRegistry::RecordOutcome(const OutcomeRow&) {
  return platform::NewError(std::string(platform::pg::kNoRegistryInThisBuild));
}

platform::Error PgRegistry::Failure() const { return nullptr; }
// Hands the error straight back without storing it, so Failure stays null.
platform::Error PgRegistry::Failed(platform::Error err) { return err; }
platform::Error PgRegistry::JoinFleet(const std::string&, const std::vector<std::string>&) {
  return platform::NewError(std::string(platform::pg::kNoRegistryInThisBuild));
}
// An empty optional would mean that no account is left to claim, and the fleet would look
// finished; hence the error.
platform::Result<std::optional<FleetClaim>> PgRegistry::ClaimNext(const std::string&) {
  return std::unexpected(platform::NewError(std::string(platform::pg::kNoRegistryInThisBuild)));
}
platform::Error PgRegistry::FinishClaim(const std::string&, const std::string&, bool) {
  return platform::NewError(std::string(platform::pg::kNoRegistryInThisBuild));
}

// An empty list would read as a registry in which no run has kept anything yet, so this refuses,
// with no hint.
platform::Result<std::vector<AccountStatus>> ReadFleetStatus(const RegistrySettings&, const std::string&) {
  return std::unexpected(std::make_shared<RegistryRefusal>(std::string(platform::pg::kNoRegistryInThisBuild), ""));
}

platform::Result<std::string> PgRegistry::AppendAudit(std::string_view,
                                                      const std::function<void(platform::json::Writer&)>&) {
  return std::unexpected(platform::NewError(std::string(platform::pg::kNoRegistryInThisBuild)));
}

// A verdict that is not ok would say the trail was examined and found broken; the refusal says it
// could not be examined.
platform::Result<RegistryAuditVerdict> VerifyRegistryAudit(const RegistrySettings&, const std::string&) {
  return std::unexpected(std::make_shared<RegistryRefusal>(std::string(platform::pg::kNoRegistryInThisBuild), ""));
}

// HoldAccount and ClaimNext give out no hold here, so there is no lock to return.
void PgRegistry::Release(const std::string&) {}

}  // namespace tarnwick::op::registry
