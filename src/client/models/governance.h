// The governance service's answers: heartbeat, the two status queries, the use-case listings
// and the migrate call. Plain records; each field table names the JSON key of every member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_read.h"

namespace tarnwick::client::models {

using platform::json::RawJson;
template <class R>
using RecordSchema = platform::json::Schema<R>;

struct Heartbeat {
  std::string Status;
  std::string ServiceName;
  std::string Version;
  std::string Timestamp;
  RawJson VeskRabbitMQ;  // what the service says of the catalog's message broker
  std::string Message;
  static const RecordSchema<Heartbeat>& Schema();
  // Field values in order, in braces, strings quoted: the "%q" form of the record.
  std::string Quoted() const;
};

struct CatalogMigrationResponse {
  std::string MigrationStatus;
  static const RecordSchema<CatalogMigrationResponse>& Schema();
};

struct SetupStatus {
  bool Status = false;
  static const RecordSchema<SetupStatus>& Schema();
};

struct VersionDetails {
  std::string Number;
  std::string Comment;
  std::string ApproachId;
  static const RecordSchema<VersionDetails>& Schema();
};

struct Deployment {
  std::string Id;
  std::string Status;
  std::string Name;
  std::string Description;
  std::string ModelRevisionId;
  std::string ModelRevisionCommitMessage;
  bool IsDeleted = false;
  bool HasAlert = false;
  std::vector<std::string> Alerts;
  static const RecordSchema<Deployment>& Schema();
};

struct TervaneDetails {
  std::string Id;
  std::string Name;
  std::string Status;
  std::string SyncTime;
  bool StatusAdvanced = false;
  bool IsDeleted = false;
  static const RecordSchema<TervaneDetails>& Schema();
};

struct PhysicalModel {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string Type;
  std::string ContainerId;
  std::string ContainerName;
  std::string ContainerType;
  bool IsDeleted = false;
  std::string MasterId;
  std::string ModelIdentityKey;
  std::string SourceAssetId;
  std::string Algorithm;
  models::VersionDetails VersionDetails;
  std::string DeploymentSpaceType;
  std::vector<Deployment> Deployments;
  models::TervaneDetails TervaneDetails;
  static const RecordSchema<PhysicalModel>& Schema();
};

struct UsecaseMigrationData {
  std::string Name;
  std::string Id;
  std::string InventoryId;
  std::string DataModel;
  std::vector<PhysicalModel> PhysicalModels;
  static const RecordSchema<UsecaseMigrationData>& Schema();
};

struct AllUsecaseMigrationData {
  std::vector<UsecaseMigrationData> Results;
  static const RecordSchema<AllUsecaseMigrationData>& Schema();
};

struct ErrorStruct {
  std::string Code;
  int64_t Status = 0;
  std::string Message;
  static const RecordSchema<ErrorStruct>& Schema();
};

struct MigrateUsecaseErrors {
  std::string AssetId;
  std::string ContainerId;
  std::string ContainerType;
  ErrorStruct Error;
  static const RecordSchema<MigrateUsecaseErrors>& Schema();
};

struct MigrateUsecaseStatus {
  std::string Status;
  // Absent when the service sent none (written back as null), else the list it sent.
  std::optional<std::vector<MigrateUsecaseErrors>> Errors;
  static const RecordSchema<MigrateUsecaseStatus>& Schema();
};

// Go-style "%q" quoting of one string: double quotes, escapes for quotes, backslashes,
// control characters and invalid UTF-8 bytes.
std::string QuoteGo(const std::string& s);

}  // namespace tarnwick::client::models
