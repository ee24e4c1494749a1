#include "client/models/governance.h"

namespace tarnwick::client::models {

using platform::json::Field;

const RecordSchema<Heartbeat>& Heartbeat::Schema() {
  using R = Heartbeat;
  static const auto& s = *new RecordSchema<R>{"Heartbeat",
                                   {Field("status", &R::Status), Field("service_name", &R::ServiceName),
                                    Field("version", &R::Version), Field("timestamp", &R::Timestamp),
                                    Field("VESK_RABBITMQ", &R::VeskRabbitMQ), Field("message", &R::Message)}};
  return s;
}

std::string Heartbeat::Quoted() const {
  // The any-JSON value is shown as its JSON text; an absent one as null.
  return "{" + QuoteGo(Status) + " " + QuoteGo(ServiceName) + " " + QuoteGo(Version) + " " +
         QuoteGo(Timestamp) + " " + (VeskRabbitMQ.empty() ? std::string("null") : VeskRabbitMQ.text) +
         " " + QuoteGo(Message) + "}";
}

const RecordSchema<CatalogMigrationResponse>& CatalogMigrationResponse::Schema() {
  using R = CatalogMigrationResponse;
  static const auto& s = *new RecordSchema<R>{"CatalogMigrationResponse", {Field("migration_status", &R::MigrationStatus)}};
  return s;
}

const RecordSchema<SetupStatus>& SetupStatus::Schema() {
  using R = SetupStatus;
  static const auto& s = *new RecordSchema<R>{"SetupStatus", {Field("status", &R::Status)}};
  return s;
}

const RecordSchema<VersionDetails>& VersionDetails::Schema() {
  using R = VersionDetails;
  static const auto& s = *new RecordSchema<R>{"VersionDetails",
                                   {Field("number", &R::Number), Field("comment", &R::Comment),
                                    Field("approach_id", &R::ApproachId)}};
  return s;
}

const RecordSchema<Deployment>& Deployment::Schema() {
  using R = Deployment;
  static const auto& s = *new RecordSchema<R>{
      "Deployment",
      {Field("id", &R::Id), Field("status", &R::Status), Field("name", &R::Name),
       Field("description", &R::Description), Field("model_revision_id", &R::ModelRevisionId),
       Field("model_revision_commit_message", &R::ModelRevisionCommitMessage),
       Field("is_deleted", &R::IsDeleted), Field("has_alert", &R::HasAlert), Field("alerts", &R::Alerts)}};
  return s;
}

const RecordSchema<TervaneDetails>& TervaneDetails::Schema() {
  using R = TervaneDetails;
  static const auto& s = *new RecordSchema<R>{
      "TervaneDetails",
      {Field("id", &R::Id), Field("name", &R::Name), Field("status", &R::Status),
       Field("sync_time", &R::SyncTime), Field("status_advanced", &R::StatusAdvanced),
       Field("is_deleted", &R::IsDeleted)}};
  return s;
}

const RecordSchema<PhysicalModel>& PhysicalModel::Schema() {
  using R = PhysicalModel;
  static const auto& s = *new RecordSchema<R>{
      "PhysicalModel",
      {Field("id", &R::Id), Field("name", &R::Name), Field("description", &R::Description),
       Field("type", &R::Type), Field("container_id", &R::ContainerId),
       Field("container_name", &R::ContainerName), Field("container_type", &R::ContainerType),
       Field("is_deleted", &R::IsDeleted), Field("master_id", &R::MasterId),
       Field("model_identity_key", &R::ModelIdentityKey), Field("source_asset_id", &R::SourceAssetId),
       Field("algorithm", &R::Algorithm), Field("version_details", &R::VersionDetails),
       Field("deployment_space_type", &R::DeploymentSpaceType), Field("deployments", &R::Deployments),
       Field("tervane_details", &R::TervaneDetails)}};
  return s;
}

const RecordSchema<UsecaseMigrationDetails>& UsecaseMigrationDetails::Schema() {
  using R = UsecaseMigrationDetails;
  static const auto& s = *new RecordSchema<R>{
      "UsecaseMigrationData",
      {Field("name", &R::Name), Field("usecase_id", &R::Id), Field("inventory_id", &R::InventoryId),
       Field("data_model", &R::DataModel), Field("physical_models", &R::PhysicalModels)}};
  return s;
}

const RecordSchema<AllUsecaseMigrationDetails>& AllUsecaseMigrationDetails::Schema() {
  using R = AllUsecaseMigrationDetails;
  static const auto& s = *new RecordSchema<R>{"AllUsecaseMigrationData", {Field("results", &R::Results)}};
  return s;
}

const RecordSchema<ListedModel>& ListedModel::Schema() {
  // PhysicalModel's keys, in its order (a key matched without regard to case picks the same
  // field), under its name (type errors name it): four kept, the others checked only.
  // The type and container type are one of a few words each: those the engine looks for and
  // the common others are not copied per model.
  using R = ListedModel;
  using platform::json::Checked;
  using platform::json::WordField;
  static const auto& s = *new RecordSchema<R>{
      "PhysicalModel",
      {Field("id", &R::Id), Checked<R, Text>("name"), Checked<R, Text>("description"),
       WordField<R>("type", &R::Type, {"model", "external_model", "model_stub", "wml_model", "function"}),
       Checked<R, Text>("container_id"), Checked<R, Text>("container_name"),
       WordField<R>("container_type", &R::ContainerType, {"project", "space", "catalog"}),
       Field("is_deleted", &R::IsDeleted),
       Checked<R, Text>("master_id"), Checked<R, Text>("model_identity_key"), Checked<R, Text>("source_asset_id"),
       Checked<R, Text>("algorithm"), Checked<R, models::VersionDetails>("version_details"),
       Checked<R, Text>("deployment_space_type"), Checked<R, std::vector<Deployment>>("deployments"),
       Checked<R, models::TervaneDetails>("tervane_details")}};
  return s;
}

const RecordSchema<UsecaseMigrationData>& UsecaseMigrationData::Schema() {
  using R = UsecaseMigrationData;
  static const auto& s = *new RecordSchema<R>{
      "UsecaseMigrationData",
      {Field("name", &R::Name), Field("usecase_id", &R::Id), Field("inventory_id", &R::InventoryId),
       Field("data_model", &R::DataModel), Field("physical_models", &R::PhysicalModels)}};
  return s;
}

const RecordSchema<AllUsecaseMigrationData>& AllUsecaseMigrationData::Schema() {
  using R = AllUsecaseMigrationData;
  static const auto& s = *new RecordSchema<R>{"AllUsecaseMigrationData", {Field("results", &R::Results)}};
  return s;
}

const RecordSchema<ErrorStruct>& ErrorStruct::Schema() {
  using R = ErrorStruct;
  static const auto& s = *new RecordSchema<R>{
      "ErrorStruct", {Field("code", &R::Code), Field("status", &R::Status), Field("message", &R::Message)}};
  return s;
}

const RecordSchema<MigrateUsecaseErrors>& MigrateUsecaseErrors::Schema() {
  using R = MigrateUsecaseErrors;
  static const auto& s = *new RecordSchema<R>{
      "MigrateUsecaseErrors",
      {Field("asset_id", &R::AssetId), Field("container_id", &R::ContainerId),
       Field("container_type", &R::ContainerType), Field("error", &R::Error)}};
  return s;
}

const RecordSchema<MigrateUsecaseStatus>& MigrateUsecaseStatus::Schema() {
  using R = MigrateUsecaseStatus;
  static const auto& s = *new RecordSchema<R>{"MigrateUsecaseStatus",
                                   {Field("status", &R::Status), Field("errors", &R::Errors)}};
  return s;
}

std::string QuoteGo(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Keep a whole valid UTF-8 sequence; escape a stray byte.
    size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool valid = len && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k)
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!valid) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    out.append(s, i, len);
    i += len - 1;
  }
  return out + "\"";
}

}  // namespace tarnwick::client::models
