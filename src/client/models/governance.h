// The governance service's answers: heartbeat, the two status queries, the use-case listings
// and the migrate call. Plain records; each field table names the JSON key of every member.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory/arena.h"
#include "platform/json/schema.h"

namespace tarnwick::client::models {

using platform::Text;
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
  Text Number;
  Text Comment;
  Text ApproachId;
  static const RecordSchema<VersionDetails>& Schema();
};

struct Deployment {
  Text Id;
  Text Status;
  Text Name;
  Text Description;
  Text ModelRevisionId;
  Text ModelRevisionCommitMessage;
  bool IsDeleted = false;
  bool HasAlert = false;
  std::vector<Text> Alerts;
  static const RecordSchema<Deployment>& Schema();
};

struct TervaneDetails {
  Text Id;
  Text Name;
  Text Status;
  Text SyncTime;
  bool StatusAdvanced = false;
  bool IsDeleted = false;
  static const RecordSchema<TervaneDetails>& Schema();
};

struct PhysicalModel {
  Text Id;
  Text Name;
  Text Description;
  Text Type;
  Text ContainerId;
  Text ContainerName;
  Text ContainerType;
  bool IsDeleted = false;
  Text MasterId;
  Text ModelIdentityKey;
  Text SourceAssetId;
  Text Algorithm;
  models::VersionDetails VersionDetails;
  Text DeploymentSpaceType;
  std::vector<Deployment> Deployments;
  models::TervaneDetails TervaneDetails;
  static const RecordSchema<PhysicalModel>& Schema();
};

// A use case of the listing in full, as the service sends it (the models with every field).
struct UsecaseMigrationDetails {
  Text Name;
  Text Id;
  Text InventoryId;
  Text DataModel;
  std::vector<PhysicalModel> PhysicalModels;
  // The listing body that the texts above (and those of the models) may point into.
  std::shared_ptr<const platform::memory::Buffer> body;
  static const RecordSchema<UsecaseMigrationDetails>& Schema();
};

struct AllUsecaseMigrationDetails {
  std::vector<UsecaseMigrationDetails> Results;
  static const RecordSchema<AllUsecaseMigrationDetails>& Schema();
};

// What the engine and the reports read of a listed model. Every other field of the service's
// model is still read and checked against its type as PhysicalModel's would be (a listing that
// the full record refuses is refused with the same first error), then dropped: a listing of
// 100,000 use cases then holds a few hundred bytes per use case instead of kilobytes, and
// none of the body. The texts do not point into the body, so it can go as soon as they are
// read; decoded from a large listing, they and the model lists come from the use cases' arena.
struct ListedModel {
  Text Id;
  Text Type;
  Text ContainerType;
  bool IsDeleted = false;
  ListedModel() = default;
  // The same four fields of a full model (the catalog asset's, for the one-use-case scope).
  ListedModel(const PhysicalModel& full)  // NOLINT: a full model stands where a listed one is read
      : Id(full.Id), Type(full.Type), ContainerType(full.ContainerType), IsDeleted(full.IsDeleted) {}
  static const RecordSchema<ListedModel>& Schema();
};

// A use case as the engine reads it: its name, id, inventory and data model, and per model the
// four fields above. Decoded from the listing in place of UsecaseMigrationDetails, with the
// same checks.
struct UsecaseMigrationData {
  // The arena that the texts below and the models may come from (decoded ahead from a large
  // listing): first, so that it goes after them.
  std::shared_ptr<const platform::memory::Arena> arena;
  Text Name;
  Text Id;
  Text InventoryId;
  Text DataModel;
  platform::memory::ArenaVector<ListedModel> PhysicalModels;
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
