// The first step of a run: refuse what cannot run, before any request. The URLs that receive
// credentials, the trusted certificate authorities, the plan flags and the plan applied, the
// paths of the plan to write and of the summary file; the audit log opened before the refusals
// it can record. What it settles is the run's for the steps after it.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "cmd/ca_trust.h"
#include "cmd/run_end.h"
#include "cmd/run_options.h"
#include "op/plan/plan.h"
#include "op/plan/plan_builder.h"
#include "op/plan/plan_decision.h"
#include "op/registry/run_store.h"
#include "op/run_summary.h"
#include "platform/fs/new_file.h"

namespace tarnwick::cmd {

struct PreparedRun {
  CaTrust trust;
  std::shared_ptr<const op::plan::PlanIndex> planIndex;  // --plan, read and checked
  // A dry run's --plan-out: its temporary file, the scope it records, the builder it is filled from.
  std::optional<platform::fs::PendingReplacement> planFile;
  std::optional<op::plan::PlanScope> planScope;
  std::shared_ptr<op::plan::PlanBuilder> planBuilder;
  // Every account's outcome, counted as the run goes (the summary file, the detailed exit status,
  // a plan's coverage and a fatal end's audit records read it).
  std::shared_ptr<op::RunSummary> summary = std::make_shared<op::RunSummary>();
  // --registry: the store shared with other hosts' runs; null: the local files only.
  std::shared_ptr<op::RunStore> store;
};

// Refuses what cannot run ("Error: ..." on standard error, and an end record in the audit log
// when it is already open) and returns the status to end with; else the run prepared. Sets the
// options' server URL to the one used and, once the plan is read, its SHA-256.
std::expected<PreparedRun, int> prepareRun(RunOptions& options, RunEnd& end);

}  // namespace tarnwick::cmd
