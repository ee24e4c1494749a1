// The end-to-end tests' common ground: the routes the simulator counts, a scenario written as
// records (credentials, accounts with their inventories and use cases, each use case's answer to
// its migrate call), a fixture that runs the tool with the base flags in a temporary folder,
// and readers of the report files a run leaves there (state files, answer files, the summary
// file, the audit log).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "support/process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

// Routes as the simulator's stats name them (SimProcess::Requests).
inline const std::string kMigrateRoute = "POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate";
inline const std::string kListingRoute = "GET /v1/aigov/inventories/ai_usecases/migrate";
inline const std::string kHeartbeatRoute = "GET /v1/aigov/vellix/heartbeat";
inline const std::string kTokenRoute = "POST /identity/token";
inline const std::string kPlatformLoginRoute = "POST /brellum-api/v1/authorize";
inline const std::string kAssetRoute = "GET /v2/assets/{id}";

// A scenario for the simulator, written with designated initializers and turned into its JSON
// text by SimScenario::Json(). Only what a record sets goes into the text; what it leaves empty
// (or unset) is the simulator's default. Texts go in as they stand between quotes, so a name may
// carry JSON escapes ("Caf\u00e9"); the fields holding JSON say so.
struct SimModel {
  std::string id = {};
  std::string name = {};
  std::string type = {};  // "model", "model_stub", ...
  std::optional<bool> is_deleted = {};
};

// The answer to a use case's migrate call.
struct SimMigrate {
  std::string outcome = {};  // "complete", "incomplete", "status", "http_error", "drop"
  std::string status = {};   // for "status": the status answered
  std::optional<std::string> errors = {};  // for "incomplete": the JSON array answered
  std::optional<int64_t> errors_repeat = {};
  std::optional<int64_t> http_status = {};  // for "http_error"
  std::optional<std::string> body = {};     // for "http_error"
  std::optional<int64_t> delay_ms = {};
  std::optional<int64_t> drop_attempts = {};
};

struct SimUseCase {
  std::string id = {};
  std::string name = {};
  std::string data_model = {};  // "v2_mastercopy", ...
  std::vector<SimModel> models = {};
  std::optional<SimMigrate> migrate = {};
};

struct SimInventory {
  std::string id = {};
  std::vector<SimUseCase> usecases = {};
};

struct SimAccount {
  std::string id = {};
  std::string catalog_migration_status = {};
  std::optional<bool> setup_complete = {};
  std::string listing_error = {};  // JSON: {"http_status":502,"body":"..."}
  std::string listing_file = {};
  std::string more = {};  // further members as JSON: "listing_drop_times":3,"listing_gzip":true
  std::vector<SimInventory> inventories = {};  // none: no "inventories" member
};

struct SimScenario {
  std::vector<std::string> api_keys = {};
  std::vector<std::pair<std::string, std::string>> basic = {};  // client id, client secret
  std::vector<std::pair<std::string, std::string>> users = {};  // user name, password
  std::string more = {};  // further top-level members as JSON: "rate_limit":5
  std::vector<SimAccount> accounts = {};

  std::string Json() const;
  // What SimProcess and SimProcess::Reload take.
  operator std::string() const { return Json(); }
};

// The report files of one account: reports/<account>/ under a run's folder.
class AccountReports {
 public:
  AccountReports(const std::string& cwd, const std::string& account);
  const std::string& folder() const { return folder_; }
  // Its files with this extension (".csv", ".json"), as sorted paths; none without the folder.
  std::vector<std::string> Files(const std::string& extension) const;
  std::vector<std::string> StateFiles() const { return Files(".csv"); }
  std::vector<std::string> AnswerFiles() const { return Files(".json"); }
  // The text of its one state file; a test failure when it has not exactly one.
  std::string StateFile() const;
  // The text of the answer file whose name starts with `prefix` ("inv-a-u1-"), or "<missing>".
  std::string AnswerFile(const std::string& prefix) const;

 private:
  std::string folder_;
};

// The lines of a text without their line breaks; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

// A state file: its first line, the header, and the rows after it.
struct StateFileLines {
  std::string header;
  std::vector<std::string> rows;
};
StateFileLines ReadStateFile(const std::string& path);
// The cells of a state-file row split at every comma: for rows whose texts hold none.
std::vector<std::string> Cells(const std::string& row);

// The summary file (or any JSON document) at `path`; nothing when it is missing or not JSON.
std::optional<platform::json::Value> ReadSummaryFile(const std::string& path);
// A member's text (a string, or a number's literal), or "<absent>".
std::string MemberText(const platform::json::Value& object, std::string_view key);

// The records of an audit log's text, one decoded line each; a line that is not JSON, or a last
// line without its line break, fails the test.
std::vector<platform::json::Value> AuditRecords(const std::string& text);
// A record's "type", or "".
std::string RecordType(const platform::json::Value& record);
size_t CountRecords(const std::vector<platform::json::Value>& records, const std::string& type);

// A test that runs the tool as a process in a temporary folder of its own, `dir`, with the
// base flags: -s SERVER -v, the credentials, -e ENVIRONMENT, then the fixture's own flags and
// the run's. A suite sets the members below in its constructor (or a test at its start).
class ToolTest : public ::testing::Test {
 protected:
  // Against the simulator, which is the token service too.
  ProcessResult Run(const SimProcess& sim, const std::vector<std::string>& args,
                    ProcessOptions extra = {}) const;
  ProcessResult Run(const SimProcess& sim, const std::vector<std::string>& args,
                    std::function<void(int)> on_start) const;
  // Against `server`, with the token service at `iam_url`.
  ProcessResult RunAt(const std::string& server, const std::string& iam_url,
                      const std::vector<std::string>& args, ProcessOptions extra = {}) const;
  // The arguments of such a run, for a test that starts the tool its own way.
  std::vector<std::string> Args(const std::string& server,
                                const std::vector<std::string>& args) const;
  // The options of such a run: in `dir` (or extra.cwd), TARNWICK_IAM_URL at `iam_url`, no proxy
  // and nothing of `unset_env` from the test's environment; then extra's variables (which win),
  // the variables it unsets, its input, start hook and terminal.
  ProcessOptions Options(const std::string& iam_url, ProcessOptions extra = {}) const;
  // The report files of an account in `dir`.
  AccountReports Reports(const std::string& account) const {
    return AccountReports(dir.path(), account);
  }

  TempDir dir;
  bool verbose = true;  // -v
  std::vector<std::string> credentials = {"-k", "key"};
  std::string environment = "fenrow";  // "": no -e
  std::vector<std::string> base_args;  // after the environment, before a run's own
  std::vector<std::string> unset_env;  // more variables kept from the tool
};

}  // namespace tarnwick::testing
