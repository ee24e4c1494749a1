// Everything the tool leaves on disk: reports/<account>/ with one CSV state file per engine
// run (one row per use case) and one JSON answer file per migrate call.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "client/models/governance.h"
#include "platform/error.h"
#include "platform/fs/fs.h"

namespace tarnwick::op {

// The report directory, relative to the working directory.
inline const std::string ReportDir = "reports";

// What became of one use case: the one value that is counted, logged and rendered. The state
// file's row keeps its boolean columns, written from it by SetOutcome and read back by Kind.
enum class OutcomeKind {
  MasterCopy,         // already the master-copy model: left alone
  NotMigratedByPlan,  // a run applying a plan left it alone (changed since the plan, not in it)
  ToMigrate,          // a dry run: it would be migrated
  Migrated,           // the service answered "complete"
  PartiallyMigrated,  // the service answered "incomplete"
  Failed,             // the call failed, or the service answered something else
};

// The outcome of one use case in one engine run: one row of the state file.
struct UsecaseMigrationResult {
  std::string usecaseName;
  std::string usecaseId;
  std::string catalogId;  // the id of the inventory that holds the use case
  bool alreadyMasterCopy = false;
  int64_t trackedAssetsCount = 0;
  int64_t toMigrateCount = 0;
  bool toMigrate = false;
  bool migrationFailed = false;
  bool migrationSucceeded = false;
  bool migrationPartial = false;  // the service said "incomplete" (also counted as failed)
  std::string message{};          // for a failure: the service's message (not a column of the row)
  // Why a run applying a plan left it alone ("changed since the plan", "not in the plan"); then
  // toMigrate and both migration flags are false. Not a column of the row.
  std::string planReason{};

  // The nine fields joined by commas; a field with a comma, a double quote or a line break is
  // quoted (inner quotes doubled) so that it stays one field of one row.
  std::string String() const;

  // The outcome the row's columns say.
  OutcomeKind Kind() const;
  // Sets the columns (and the message or the plan's reason, `why`) for an outcome: the one place
  // that writes them.
  void SetOutcome(OutcomeKind kind, std::string why = {});
  // Failed or partially migrated: a use case a real run left to do.
  bool Unfinished() const { return Kind() == OutcomeKind::Failed || Kind() == OutcomeKind::PartiallyMigrated; }
};

// The state file's header line, with its line break.
std::string StateFileHeader();

// A path component made of an id: each "/" and "\" becomes "_", so the file or folder is
// always created directly where it belongs.
std::string PathComponent(const std::string& id);

// reports/<account id>: always one folder directly below reports/, whatever the id (an id of
// "." or ".." becomes "_" or "__", an empty one "_").
std::string AccountFolder(const std::string& accountId);

// reports/.<account folder's name>.lock: the file whose lock a real run of the account holds.
// Beside the folder, not in it, so the folder keeps only state files and answer files.
std::string AccountLockFile(const std::string& accountId);

// Creates folderName/filepath.format (mode 0644) and opens it for appending; when that name is
// taken (a second run of the account within one second), "-2", "-3", ... before the extension,
// so that a state file only ever holds one run. The file's path() is the name it took.
platform::Result<platform::fs::File> createNewFile(const std::string& folderName, const std::string& filepath,
                                                   const std::string& format);

// Writes the header line and every result's row with one write; a failure is logged.
void WriteAllResults(const std::vector<UsecaseMigrationResult>& results, platform::fs::File& file);

// Writes reports/<account>/<inventory>-<use case>-<timestamp>.json: the service's answer as
// a JSON object when it had a status, else the call's error text as a JSON string. The file
// appears whole or not at all; when the name is taken (a second answer within one second), it
// is "-2", "-3", ... before ".json", so that every answer file holds exactly one document.
// `writtenSha256`, when given, receives the SHA-256 hex of the bytes written (empty when none was).
platform::Error writeAPIResultToFile(const std::string& usecaseId, const std::string& inventoryId,
                                     const std::string& accountId, const client::models::MigrateUsecaseStatus& result,
                                     const platform::Error& apiErr, std::string* writtenSha256 = nullptr);

}  // namespace tarnwick::op
