// The catalog asset record family: a use case read as an asset of the catalog that backs its
// inventory. The single-use-case scope reads its name, id, inventory, data model and models;
// everything else is decoded and carried.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/models/governance.h"

namespace tarnwick::client::models {

struct AssetUsage {
  std::string LastUpdateAt;
  std::string LastUpdaterId;
  int64_t LastUpdateTime = 0;
  std::string LastAccessedAt;
  int64_t LastAccessTime = 0;
  std::string LastAccessorId;
  int64_t AccessCount = 0;
  static const RecordSchema<AssetUsage>& Schema();
};

struct AssetMember {
  std::string AccessGroupId;
  std::string UserIamId;
  std::string Role;
  std::string Href;
  std::string CreateTime;
  std::string MemberUniqueId;
  std::vector<std::string> Roles;
  static const RecordSchema<AssetMember>& Schema();
};

struct Rov {
  int64_t Mode = 0;
  std::map<std::string, RawJson> CollaboratorIds;
  std::map<std::string, AssetMember> MemberRoles;
  static const RecordSchema<Rov>& Schema();
};

struct AssetMetadata {
  AssetUsage Usage;
  models::Rov Rov;
  std::string Name;
  std::string Description;
  std::string RiskLevel;
  std::vector<std::string> Tags;
  std::string AssetType;
  std::string OriginCountry;
  std::string ResourceKey;
  float Rating = 0;
  int64_t TotalRatings = 0;
  std::string CatalogId;
  int64_t Created = 0;
  std::string CreatedAt;
  std::string OwnerId;
  int64_t Size = 0;
  float Version = 0;
  std::string AssetState;
  std::vector<std::string> AssetAttributes;
  std::string AssetId;
  std::string AssetCategory;
  std::string CreatorId;
  static const RecordSchema<AssetMetadata>& Schema();
};

struct Config {
  std::vector<std::string> HideBanner;
  static const RecordSchema<Config>& Schema();
};

struct Approach {
  std::string Id;
  std::string Name;
  std::string Description;
  std::string Icon;
  std::string IconColor;
  static const RecordSchema<Approach>& Schema();
};

struct Workspace {
  std::string Id;
  std::string Type;
  std::string Name;
  bool IsDeleted = false;
  static const RecordSchema<Workspace>& Schema();
};

struct Associate {
  std::string PhaseName;
  std::vector<Workspace> Workspaces;
  static const RecordSchema<Associate>& Schema();
};

struct ModelEntry {
  std::string Status;
  std::string StatusUpdated;
  std::string StatusUpdatedBy;
  std::string RiskLevel;
  models::Config Config;
  std::string Lmid;
  std::string Documentation;  // read from the key "string"
  std::vector<Approach> Approaches;
  std::vector<Associate> AssociatedWorkspace;
  models::TervaneDetails TervaneDetails;
  std::string DataModel;
  std::vector<RawJson> MasterCopies;
  static const RecordSchema<ModelEntry>& Schema();
};

struct ModelFactsGlobal {
  std::vector<PhysicalModel> PhysicalModels;
  static const RecordSchema<ModelFactsGlobal>& Schema();
};

struct Term {
  std::string TermDisplayName;
  std::string TermId;
  static const RecordSchema<Term>& Schema();
};

struct AssetTerm {
  std::vector<Term> List;
  static const RecordSchema<AssetTerm>& Schema();
};

struct Attributes {
  models::ModelEntry ModelEntry;
  ModelFactsGlobal ModelfactsGlobal;
  RawJson ModelEntryUser;
  RawJson ModelEntryUserOp;
  AssetTerm AssetTerms;
  static const RecordSchema<Attributes>& Schema();
};

// Holds the Attributes record directly: its keys stand in the "entity" object itself.
struct AssetEntity {
  models::Attributes Attributes;
  static const RecordSchema<AssetEntity>& Schema();
};

struct UserData {
  std::string FactId;
  static const RecordSchema<UserData>& Schema();
};

struct Attachments {
  std::string Id;
  std::string AssetType;
  std::string Name;
  std::string Mime;
  models::UserData UserData;
  RawJson Handle;
  RawJson Usage;
  static const RecordSchema<Attachments>& Schema();
};

struct Asset {
  AssetMetadata Metadata;
  AssetEntity Entity;
  std::string Href;
  std::string AssetId;
  RawJson Logo;
  RawJson Banner;
  std::vector<models::Attachments> Attachments;
  static const RecordSchema<Asset>& Schema();
  // The asset's text form: its metadata name.
  const std::string& String() const { return Metadata.Name; }
};

}  // namespace tarnwick::client::models
