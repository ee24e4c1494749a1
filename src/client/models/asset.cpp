#include "client/models/asset.h"

namespace tarnwick::client::models {

using platform::json::Field;

const RecordSchema<AssetUsage>& AssetUsage::Schema() {
  using R = AssetUsage;
  static const auto& s = *new RecordSchema<R>{
      "AssetUsage",
      {Field("last_updated_at", &R::LastUpdateAt), Field("last_updater_id", &R::LastUpdaterId),
       Field("last_update_time", &R::LastUpdateTime), Field("last_accessed_at", &R::LastAccessedAt),
       Field("last_access_time", &R::LastAccessTime), Field("last_accessor_id", &R::LastAccessorId),
       Field("access_count", &R::AccessCount)}};
  return s;
}

const RecordSchema<AssetMember>& AssetMember::Schema() {
  using R = AssetMember;
  static const auto& s = *new RecordSchema<R>{
      "AssetMember",
      {Field("access_group_id", &R::AccessGroupId), Field("user_iam_id", &R::UserIamId),
       Field("role", &R::Role), Field("href", &R::Href), Field("create_time", &R::CreateTime),
       Field("memberUniqueId", &R::MemberUniqueId), Field("roles", &R::Roles)}};
  return s;
}

const RecordSchema<Rov>& Rov::Schema() {
  using R = Rov;
  static const auto& s = *new RecordSchema<R>{"Rov",
                                   {Field("mode", &R::Mode), Field("collaborator_ids", &R::CollaboratorIds),
                                    Field("member_roles", &R::MemberRoles)}};
  return s;
}

const RecordSchema<AssetMetadata>& AssetMetadata::Schema() {
  using R = AssetMetadata;
  static const auto& s = *new RecordSchema<R>{
      "AssetMetadata",
      {Field("usage", &R::Usage), Field("rov", &R::Rov), Field("name", &R::Name),
       Field("description", &R::Description), Field("risk_level", &R::RiskLevel), Field("tags", &R::Tags),
       Field("asset_type", &R::AssetType), Field("origin_country", &R::OriginCountry),
       Field("resource_key", &R::ResourceKey), Field("rating", &R::Rating),
       Field("total_ratings", &R::TotalRatings), Field("catalog_id", &R::CatalogId),
       Field("created", &R::Created), Field("created_at", &R::CreatedAt), Field("owner_id", &R::OwnerId),
       Field("size", &R::Size), Field("version", &R::Version), Field("asset_state", &R::AssetState),
       Field("asset_attributes", &R::AssetAttributes), Field("asset_id", &R::AssetId),
       Field("asset_category", &R::AssetCategory), Field("creator_id", &R::CreatorId)}};
  return s;
}

const RecordSchema<Config>& Config::Schema() {
  using R = Config;
  static const auto& s = *new RecordSchema<R>{"Config", {Field("hide_banner", &R::HideBanner)}};
  return s;
}

const RecordSchema<Approach>& Approach::Schema() {
  using R = Approach;
  static const auto& s = *new RecordSchema<R>{
      "Approach",
      {Field("id", &R::Id), Field("name", &R::Name), Field("description", &R::Description),
       Field("icon", &R::Icon), Field("icon_color", &R::IconColor)}};
  return s;
}

const RecordSchema<Workspace>& Workspace::Schema() {
  using R = Workspace;
  static const auto& s = *new RecordSchema<R>{"Workspace",
                                   {Field("id", &R::Id), Field("type", &R::Type), Field("name", &R::Name),
                                    Field("is_deleted", &R::IsDeleted)}};
  return s;
}

const RecordSchema<Associate>& Associate::Schema() {
  using R = Associate;
  static const auto& s = *new RecordSchema<R>{"Associate",
                                   {Field("phase_name", &R::PhaseName), Field("workspaces", &R::Workspaces)}};
  return s;
}

const RecordSchema<ModelEntry>& ModelEntry::Schema() {
  using R = ModelEntry;
  static const auto& s = *new RecordSchema<R>{
      "ModelEntry",
      {Field("status", &R::Status), Field("status_updated", &R::StatusUpdated),
       Field("status_updated_by", &R::StatusUpdatedBy), Field("risk_level", &R::RiskLevel),
       Field("config", &R::Config), Field("lmid", &R::Lmid), Field("string", &R::Documentation),
       Field("approaches", &R::Approaches), Field("associated_workspaces", &R::AssociatedWorkspace),
       Field("tervane_details", &R::TervaneDetails), Field("data_model", &R::DataModel),
       Field("master_copies", &R::MasterCopies)}};
  return s;
}

const RecordSchema<ModelFactsGlobal>& ModelFactsGlobal::Schema() {
  using R = ModelFactsGlobal;
  static const auto& s = *new RecordSchema<R>{"ModelFactsGlobal", {Field("physical_models", &R::PhysicalModels)}};
  return s;
}

const RecordSchema<Term>& Term::Schema() {
  using R = Term;
  static const auto& s = *new RecordSchema<R>{
      "Term", {Field("term_display_name", &R::TermDisplayName), Field("term_id", &R::TermId)}};
  return s;
}

const RecordSchema<AssetTerm>& AssetTerm::Schema() {
  using R = AssetTerm;
  static const auto& s = *new RecordSchema<R>{"AssetTerm", {Field("list", &R::List)}};
  return s;
}

const RecordSchema<Attributes>& Attributes::Schema() {
  using R = Attributes;
  static const auto& s = *new RecordSchema<R>{
      "Attributes",
      {Field("model_entry", &R::ModelEntry), Field("modelfacts_global", &R::ModelfactsGlobal),
       Field("model_entry_user", &R::ModelEntryUser), Field("model_entry_user_op", &R::ModelEntryUserOp),
       Field("asset_terms", &R::AssetTerms)}};
  return s;
}

const RecordSchema<AssetEntity>& AssetEntity::Schema() {
  static const auto& s = *new RecordSchema<AssetEntity>{"AssetEntity",
                                             platform::json::Embedded(&AssetEntity::Attributes)};
  return s;
}

const RecordSchema<UserData>& UserData::Schema() {
  using R = UserData;
  static const auto& s = *new RecordSchema<R>{"UserData", {Field("fact_id", &R::FactId)}};
  return s;
}

const RecordSchema<Attachments>& Attachments::Schema() {
  using R = Attachments;
  static const auto& s = *new RecordSchema<R>{
      "Attachments",
      {Field("id", &R::Id), Field("assetType", &R::AssetType), Field("name", &R::Name),
       Field("mime", &R::Mime), Field("user_data", &R::UserData), Field("handle", &R::Handle),
       Field("usage", &R::Usage)}};
  return s;
}

const RecordSchema<Asset>& Asset::Schema() {
  using R = Asset;
  static const auto& s = *new RecordSchema<R>{
      "Asset",
      {Field("metadata", &R::Metadata), Field("entity", &R::Entity), Field("href", &R::Href),
       Field("asset_id", &R::AssetId), Field("logo", &R::Logo), Field("banner", &R::Banner),
       Field("attachments", &R::Attachments)}};
  return s;
}

}  // namespace tarnwick::client::models
