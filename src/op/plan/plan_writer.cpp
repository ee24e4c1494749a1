/*
 * Writes a Plan as JSON by walking it once, in the order of its fields and lists. The keys and
 * value kinds here must match what ParsePlan asks for, since it refuses a missing or mistyped
 * member.
 */
#include "op/plan/plan_writer.h"

#include "platform/json/write.h"

namespace tarnwick::op::plan {

namespace {

// An empty list is still written, as an empty array, because the reader requires the key.
void WriteStrings(platform::json::Writer& w, const std::vector<std::string>& items) {
  w.BeginArray();
  for (const auto& s : items) w.String(s);
  w.EndArray();
}

}  // namespace

std::string PlanDocument(const Plan& plan) {
  platform::json::Writer w(2);  // indented: a person reviews it
  w.BeginObject();
  w.Key("format"); w.String(kPlanFormat);
  w.Key("format_version"); w.Int(plan.formatVersion);
  w.Key("tool_version"); w.String(plan.toolVersion);
  w.Key("created_at"); w.String(plan.createdAt);
  w.Key("server"); w.String(plan.server);
  w.Key("environment"); w.String(plan.environment);
  // The members are written for every kind of scope, empty ones included, for the same reason.
  w.Key("scope");
  w.BeginObject();
  w.Key("kind"); w.String(plan.scope.kind);
  w.Key("accounts"); WriteStrings(w, plan.scope.accounts);
  w.Key("inventory_ids"); WriteStrings(w, plan.scope.inventoryIds);
  w.Key("inventory_id"); w.String(plan.scope.inventoryId);
  w.Key("usecase_id"); w.String(plan.scope.usecaseId);
  w.EndObject();
  w.Key("accounts");
  w.BeginArray();
  // Accounts without use cases are written too, with an empty list.
  for (const auto& a : plan.accounts) {
    w.BeginObject();
    w.Key("account"); w.String(a.accountId);
    w.Key("usecases");
    w.BeginArray();
    for (const auto& u : a.usecases) {
      w.BeginObject();
      w.Key("inventory_id"); w.String(u.inventoryId);
      w.Key("usecase_id"); w.String(u.usecaseId);
      w.Key("name"); w.String(u.name);
      w.Key("data_model"); w.String(u.dataModel);
      w.Key("fingerprint"); w.String(u.fingerprint);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take() + "\n";
}

}  // namespace tarnwick::op::plan
