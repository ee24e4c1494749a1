#include "op/report_files.h"

#include <algorithm>

#include "platform/datetime/local_time.h"
#include "platform/encoding/sha256.h"

#include "platform/json/read.h"
#include "platform/json/write.h"
#include "platform/fs/new_file.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::op {

namespace fs = platform::fs;
namespace stdlog = platform::stdlog;

namespace {

// Appends a field, quoted when it holds a comma, a quote or a line break. One pass over the
// field's bytes: a search for any of a set walks the set once per byte, which for the hundred
// thousand rows of a large account was most of the time spent writing them.
void AppendCsvField(std::string& out, const std::string& field) {
  auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
  if (std::none_of(field.begin(), field.end(), special)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string UsecaseMigrationResult::String() const {
  std::string row;
  row.reserve(usecaseName.size() + usecaseId.size() + catalogId.size() + 64);
  AppendCsvField(row, usecaseName);
  row += ',';
  AppendCsvField(row, usecaseId);
  row += ',';
  AppendCsvField(row, catalogId);
  row += ',';
  row += Bool(alreadyMasterCopy);
  row += ',';
  row += std::to_string(trackedAssetsCount);
  row += ',';
  row += std::to_string(toMigrateCount);
  row += ',';
  row += Bool(toMigrate);
  row += ',';
  row += Bool(migrationFailed);
  row += ',';
  row += Bool(migrationSucceeded);
  return row;
}

OutcomeKind UsecaseMigrationResult::Kind() const {
  if (alreadyMasterCopy) return OutcomeKind::MasterCopy;
  if (!planReason.empty()) return OutcomeKind::NotMigratedByPlan;
  if (migrationSucceeded) return OutcomeKind::Migrated;
  if (migrationPartial) return OutcomeKind::PartiallyMigrated;
  if (migrationFailed) return OutcomeKind::Failed;
  return OutcomeKind::ToMigrate;
}

void UsecaseMigrationResult::SetOutcome(OutcomeKind kind, std::string why) {
  alreadyMasterCopy = kind == OutcomeKind::MasterCopy;
  toMigrate = kind != OutcomeKind::MasterCopy && kind != OutcomeKind::NotMigratedByPlan;
  migrationSucceeded = kind == OutcomeKind::Migrated;
  migrationPartial = kind == OutcomeKind::PartiallyMigrated;
  migrationFailed = kind == OutcomeKind::PartiallyMigrated || kind == OutcomeKind::Failed;
  planReason = kind == OutcomeKind::NotMigratedByPlan ? why : std::string();
  message = migrationFailed ? std::move(why) : std::string();
}

std::string StateFileHeader() {
  return "usecase_name,usecase_id,catalog_id,already_mastercopy,tracked_assets_count,to_migrate_count,"
         "to_migrate,migration_failed,migration_succeeded\n";
}

std::string PathComponent(const std::string& id) {
  std::string out = id;
  for (char& c : out)
    if (c == '/' || c == '\\') c = '_';
  return out;
}

std::string AccountFolder(const std::string& accountId) {
  // An id of one or two dots, or none at all, would name reports/ itself or the working
  // directory: its dots become underscores, and an empty id is "_".
  std::string component = PathComponent(accountId);
  if (component.empty()) component = "_";
  if (component == "." || component == "..") component.replace(0, component.size(), component.size(), '_');
  return ReportDir + "/" + component;
}

std::string AccountLockFile(const std::string& accountId) {
  std::string folder = AccountFolder(accountId);
  return ReportDir + "/." + folder.substr(ReportDir.size() + 1) + ".lock";
}

platform::Result<fs::File> createNewFile(const std::string& folderName, const std::string& filepath,
                                         const std::string& format) {
  return fs::CreateNewFile(folderName, filepath, format);
}

void WriteAllResults(const std::vector<UsecaseMigrationResult>& results, fs::File& file) {
  std::string text = StateFileHeader();
  for (const auto& r : results) text += r.String() + "\n";
  if (platform::Error err = file.Write(text)) stdlog::Print(err->Error());
}

platform::Error writeAPIResultToFile(const std::string& usecaseId, const std::string& inventoryId,
                                     const std::string& accountId, const client::models::MigrateUsecaseStatus& result,
                                     const platform::Error& apiErr, std::string* writtenSha256) {
  std::string folderName = AccountFolder(accountId);
  std::string fileName = PathComponent(inventoryId) + "-" + PathComponent(usecaseId) + "-" +
                         platform::datetime::Timestamp14(std::time(nullptr));
  // Encoded before anything touches the disk, and placed whole under a name of its own: a kill
  // at any moment leaves either no answer file or a complete one, and a second answer for the
  // same use case within one second takes "-2" instead of being appended to the first.
  std::string encoded = !result.Status.empty() || !apiErr ? platform::json::EncodeRecord(result)
                                                          : platform::json::Quote(apiErr->Error());
  auto written = fs::WriteNewFile(folderName, fileName, "json", encoded);
  if (!written) {
    stdlog::Print(written.error()->Error());
    return written.error();
  }
  if (writtenSha256) *writtenSha256 = platform::encoding::Sha256Hex(encoded);
  return nullptr;
}

}  // namespace tarnwick::op
