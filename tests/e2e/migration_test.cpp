// The tool as a process against the simulated service: dry and real runs, inventories, an
// account file, a single use case, the prechecks, the platform rule, outcome lines and the
// report files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/e2e.h"
#include "support/text.h"

namespace tarnwick {
namespace {

using testing::Has;
using testing::kAssetRoute;
using testing::kMigrateRoute;
using testing::kPlatformLoginRoute;
using testing::kTokenRoute;
using testing::Lines;
using testing::ProcessResult;
using testing::SimInventory;
using testing::SimMigrate;
using testing::SimProcess;
using testing::SimScenario;
using testing::TempDir;

// A1 and A2 are 32 characters of lower-case hex and are used as ordinary account ids, while the
// prechecks test shows "short" being turned down as invalid.
const std::string A1 = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string A2 = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";

// A scenario with three accounts: A1 holds inventories inv-a and inv-b, A2 has no task
// credentials set up, 999 (the platform's) one use case.
SimScenario Scenario(const std::string& a1_listing_error = "",
                     const std::string& catalog = "completed") {
  // This is a fragment, not a whole JSON value: the caller supplies the opening brace and the
  // asset_id, and the two closing braces here end the error object and then the entry.
  const std::string locked =
      R"("container_id":"c","container_type":"project","error":{"code":"E","status":409,"message":"locked"}})";
  // The three use cases cover different paths. u1 tracks three models, of which the model_stub
  // does not count towards migration, giving 3 and 2 in the state file. u2 is already a master
  // copy and is skipped. u3 answers "incomplete" with two locked assets.
  const SimInventory inv_a{
      .id = "inv-a",
      .usecases = {
          {.id = "u1",
           .name = "Loan risk",
           .models = {{.id = "m1"}, {.id = "m2", .type = "model_stub"}, {.id = "m3"}}},
          {.id = "u2",
           .name = "Churn, weekly",
           .data_model = "v2_mastercopy",
           .models = {{.id = "m4"}}},
          {.id = "u3",
           .name = "Partial",
           .models = {{.id = "m5"}},
           .migrate = SimMigrate{.outcome = "incomplete",
                                 .errors = R"([{"asset_id":"m5",)" + locked +
                                           R"(,{"asset_id":"m6",)" + locked + "]"}},
      }};
  // Neither use case has models, so their rows show 0,0. The raw string keeps the backslashes in
  // u4's body, yet the tool is expected to log the body without them. u5 answers "completed",
  // which is not the "complete" of a success.
  const SimInventory inv_b{.id = "inv-b",
                           .usecases = {
                               {.id = "u4",
                                .name = "Broken",
                                .migrate = SimMigrate{.outcome = "http_error",
                                                      .http_status = 500,
                                                      .body = R"({\"message\":\"boom\"})"}},
                               {.id = "u5",
                                .name = "Odd status",
                                .migrate = SimMigrate{.outcome = "status", .status = "completed"}},
                           }};
  // One entry per kind of credential, matching the -k, -i/-t and -u/-p options used below. A test
  // that changes the accounts or use cases here must recheck the totals and row counts expected in
  // the other tests.
  return {.api_keys = {"key"},
          .basic = {{"cid", "sec"}},
          .users = {{"admin", "pw"}},
          .accounts = {
              {.id = A1,
               .catalog_migration_status = catalog,
               .listing_error = a1_listing_error,
               .inventories = {inv_a, inv_b}},
              {.id = A2, .setup_complete = false},
              {.id = "999",
               .inventories =
                   {{.id = "inv-p",
                     .usecases = {{.id = "p1", .name = "On prem", .models = {{.id = "pm"}}}}}}},
          }};
}

// Wraps the base fixture's Run so that a test names only what differs from the usual login and
// environment. Both settings live in inherited members and are written again on each call, so one
// run's choice does not carry over to the next.
class MigrationE2E : public testing::ToolTest {
 protected:
  // With the API key unless `auth` is given, in environment fenrow unless the run names one.
  ProcessResult Run(const SimProcess& sim, const std::vector<std::string>& args,
                    std::vector<std::string> auth = {"-k", "key"}) {
    credentials = std::move(auth);
    // Looks for a separate argument that is exactly "-e". When it is present the default is
    // emptied, so the environment in args stands alone.
    environment = std::find(args.begin(), args.end(), "-e") == args.end() ? "fenrow" : "";
    // The qualifier is needed: this Run hides the base one, and an unqualified call would come
    // straight back here without end.
    return ToolTest::Run(sim, args);
  }
};

// No --dry-run option is given, so this also fixes that a plain run is a dry one: it lists,
// estimates and writes the state file, but sends no migrate request and leaves no answer files.
TEST_F(MigrationE2E, DryRunListsAndEstimatesWithoutMigrating) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  auto r = Run(sim, {"-a", A1});
  ASSERT_EQ(r.status, 0) << r.err;
  // Four of the five use cases count, since u2 is a master copy. The models are two from u1 (m1
  // and m3) plus one from u3, which makes 3; u4 and u5 have none.
  EXPECT_EQ(r.out,
            "Total number of V1 Usecases to migrate: 4\nTotal number of models to be migrated: 3\n"
            "\nTotal time estimated: 12.0 sec(s)");
  EXPECT_TRUE(Has(r.err, " INFO::Usecase Loan risk to be migrated\n"));
  EXPECT_TRUE(Has(r.err, " INFO::Usecase Churn, weekly is tagged as master copy. Skipping migration\n"));
  EXPECT_TRUE(Has(r.err, " 5 total usecase(s) found in account: " + A1 + ".\n"));
  EXPECT_FALSE(Has(r.err, "starting migration"));
  std::string state = Reports(A1).StateFile();
  // The header and five rows: the skipped master copy gets a row too.
  EXPECT_EQ(Lines(state), 6u);
  EXPECT_TRUE(Has(state, "\nLoan risk,u1,inv-a,false,3,2,true,false,false\n"));
  // The name holds a comma, so the field must be quoted. A master copy still reports its one model
  // in to_migrate_count, while to_migrate is false.
  EXPECT_TRUE(Has(state, "\n\"Churn, weekly\",u2,inv-a,true,1,1,false,false,false\n"));
  EXPECT_TRUE(Reports(A1).AnswerFiles().empty());
  EXPECT_EQ(sim.Requests(kMigrateRoute), 0);
  // One token serves the whole run, across both the checks and the listing.
  EXPECT_EQ(sim.Requests(kTokenRoute), 1);
}

// Failed use cases do not change the exit status: the run ends with 0 although two use cases fail
// and one is partial. The outcome of each must be read from the log, the state file or its answer
// file.
TEST_F(MigrationE2E, RealRunOutcomesAnswerFilesAndRerun) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok());
  auto r = Run(sim, {"-a", A1, "--dry-run=false"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, " starting migration\n"));
  EXPECT_TRUE(Has(r.err, " SUCCESS::Usecase: Loan risk successfully migrated\n"));
  EXPECT_TRUE(Has(r.err, " WARNING::Usecase: Partial partially migrated\n"));
  EXPECT_TRUE(Has(r.err, " ERROR::Usecase: Broken migration failed\n"));
  EXPECT_TRUE(Has(r.err, " ERROR::Usecase: Odd status migration failed\n"));
  EXPECT_TRUE(Has(r.err, "Response: 500 Internal Server Error {\"message\":\"boom\"}\n"));
  // One call each for u1, u3, u4 and u5, so the failed ones are not sent again within the run.
  EXPECT_EQ(sim.Requests(kMigrateRoute), 4);

  std::string state = Reports(A1).StateFile();
  EXPECT_TRUE(Has(state, "\nLoan risk,u1,inv-a,false,3,2,true,false,true\n"));
  // A partial migration is a WARNING in the log but counts as failed in the state file:
  // migration_failed is true and migration_succeeded is false.
  EXPECT_TRUE(Has(state, "\nPartial,u3,inv-a,false,1,1,true,true,false\n"));
  EXPECT_TRUE(Has(state, "\nBroken,u4,inv-b,false,0,0,true,true,false\n"));
  EXPECT_TRUE(Has(state, "\nOdd status,u5,inv-b,false,0,0,true,true,false\n"));
  EXPECT_EQ(Reports(A1).AnswerFiles().size(), 4u);  // none for the master copy
  EXPECT_EQ(Reports(A1).AnswerFile("inv-a-u1-"), R"({"status":"complete","errors":null})");
  EXPECT_TRUE(Reports(A1)
                  .AnswerFile("inv-a-u3-")
                  .starts_with(R"({"status":"incomplete","errors":[{"asset_id":"m5")"));
  // The body of the failed request is stored as a JSON string, quotes escaped, unlike the answers
  // with a status, which are stored as JSON objects.
  EXPECT_EQ(Reports(A1).AnswerFile("inv-b-u4-"), R"("{\"message\":\"boom\"}")");
  EXPECT_EQ(Reports(A1).AnswerFile("inv-b-u5-"), R"({"status":"completed","errors":null})");

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new state file second
  auto again = Run(sim, {"-a", A1, "--dry-run=false"});
  ASSERT_EQ(again.status, 0);
  EXPECT_TRUE(Has(again.err, " INFO::Usecase Loan risk is tagged as master copy. Skipping migration\n"));
  // The rerun adds three calls to the first four: u3, u4 and u5 are tried again, while u1 is now
  // listed as a master copy and skipped.
  EXPECT_EQ(sim.Requests(kMigrateRoute), 7);
  // The rerun's row has already_mastercopy true and migration_succeeded false: a row tells what
  // its own run did, not what an earlier one achieved.
  EXPECT_TRUE(Has(TempDir::Read(Reports(A1).StateFiles().back()),
                  "\nLoan risk,u1,inv-a,true,3,2,false,false,false\n"));
}

// A listing that names one use case twice: one migrate call, one row, one answer file holding
// one JSON document, and a WARNING line for the repeat.
TEST_F(MigrationE2E, UseCaseListedTwiceIsMigratedOnce) {
  // A repeat is recognised by use case id and inventory id together. The third entry matches the
  // first in both and is dropped; the fourth shares d1 but sits in inv-e, so it is a use case of
  // its own. Four entries thus give three migrations.
  std::string listing = dir.Write("listing.json", R"({"results":[
      {"name":"Twice","usecase_id":"d1","inventory_id":"inv-d","physical_models":[{"id":"m1"}]},
      {"name":"Other","usecase_id":"d2","inventory_id":"inv-d"},
      {"name":"Twice","usecase_id":"d1","inventory_id":"inv-d","physical_models":[{"id":"m1"}]},
      {"name":"Same id elsewhere","usecase_id":"d1","inventory_id":"inv-e"}]})");
  SimProcess sim(
      SimScenario{.api_keys = {"key"}, .accounts = {{.id = A1, .listing_file = listing}}});
  ASSERT_TRUE(sim.ok());
  auto r = Run(sim, {"-a", A1, "-z", "4", "--dry-run=false"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, " WARNING::Usecase: Twice is listed more than once (id d1, inventory inv-d); it is migrated once\n"))
      << r.err;
  EXPECT_EQ(sim.Requests(kMigrateRoute), 3);
  EXPECT_EQ(Lines(Reports(A1).StateFile()), 4u);  // the header and three rows
  EXPECT_TRUE(Has(r.err, "SUMMARY::account " + A1 + ": 3 use case(s), 3 migrated,")) << r.err;
  auto answers = Reports(A1).AnswerFiles();
  ASSERT_EQ(answers.size(), 3u);
  // Each file must equal one whole answer, so a second document appended to the first would fail
  // here.
  for (const auto& f : answers) EXPECT_EQ(TempDir::Read(f), R"({"status":"complete","errors":null})") << f;
}

// Three runs share one simulator, so the request counts below cover all runs up to that point.
TEST_F(MigrationE2E, InventoriesSingleUseCaseAndThreads) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok());
  auto inv = Run(sim, {"-a", A1, "--inventory-ids", "inv-b"});
  ASSERT_EQ(inv.status, 0) << inv.err;
  EXPECT_TRUE(Has(inv.err, " fetching all usecases in 1 inventory(ies) for account: " + A1 + "\n"));
  EXPECT_TRUE(Has(inv.err, " 2 total usecase(s) found in 1 inventory(ies) for account: " + A1 + ".\n"));
  bool asked = false;
  // Goes through the whole request log, and one match is enough. Matching the end of the path also
  // proves that inv-b is the sole id sent, with nothing after it.
  for (const auto& e : sim.LogEntries())
    asked |= e.Find("path")->Text().ends_with("&inventory_ids=inv-b");
  EXPECT_TRUE(asked);

  // Naming one use case takes another path: it is fetched through the asset route and the account
  // id validation is not run. With a single use case, -z 50 still gives no more than one migrate
  // request in flight.
  auto one = Run(sim, {"-a", A1, "--inventory-id", "inv-a", "--usecase-id", "u1", "-z", "50", "-d=false"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_FALSE(Has(one.err, "Validating account id"));
  EXPECT_TRUE(Has(one.err, " SUCCESS::Usecase: Loan risk successfully migrated\n"));
  EXPECT_EQ(sim.Requests(kAssetRoute), 1);
  EXPECT_EQ(sim.Stats().Find("max_migrate_in_flight")->Text(), "1");

  // An unknown use case ends the run with status 1 even in a dry run, because the asset is looked
  // up before anything is estimated.
  auto missing = Run(sim, {"-a", A1, "--inventory-id", "inv-a", "--usecase-id", "nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.err, "asset nope was not found in catalog inv-a"));
}

// The listing request joins the inventory ids with commas, so an id holding one (a quoted
// field) would be asked for as two: it is a command-line error, and nothing is sent.
TEST_F(MigrationE2E, InventoryIdWithACommaIsRefusedBeforeAnyRequest) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok());
  // The inner quotes make this two fields, "inv,a" and "inv-b", rather than three.
  auto r = Run(sim, {"-a", A1, "--inventory-ids", "\"inv,a\",inv-b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: invalid argument \"\\\"inv,a\\\",inv-b\" for \"--inventory-ids\" flag: "
                                "inventory id \"inv,a\" holds a comma, which the listing request cannot carry\nUsage:\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
  // Not even a token request may appear, and no reports folder either: the arguments are checked
  // before the tool does any work.
  EXPECT_TRUE(sim.LogEntries().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "reports"));
}

TEST_F(MigrationE2E, AccountFileGoesOnAfterAFailingAccount) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok());
  // Mixes the line shapes the reader must cope with: a heading, an empty line, the account after a
  // comma, a CRLF ending, a bare id with a trailing space, and an id of another length.
  dir.Write("accounts.txt", "name,account\n\nfirst," + A2 + "\r\nsecond," + A1 + "\n" + A1 + " \n999\n");
  // With a file there is no single account to ask the catalog status for, so the run is refused
  // unless that check is skipped.
  auto refused = Run(sim, {"-f", "accounts.txt"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Has(refused.err, "account ID must be provided to get migration status"));

  auto r = Run(sim, {"-f", "accounts.txt", "--skip-catalog-migration-check"});
  // A2 fails its credentials check, but the accounts after it are still handled and the exit
  // status stays 0. The same failure with -a ends with status 1.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, " Validating file accounts.txt\n"));
  EXPECT_TRUE(Has(r.err, " task credentials service id has not been setup for account " + A2 + "\n"));
  EXPECT_TRUE(Has(r.err, " 5 total usecase(s) found in account: " + A1 + ".\n"));
  EXPECT_EQ(Reports(A1).StateFiles().size(), 1u);
  // The credentials check comes before any report is written, so the failing account leaves no
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir / ("reports/" + A2)));

  auto inventories = Run(sim, {"-f", "accounts.txt", "--inventory-ids", "x"});
  EXPECT_EQ(inventories.status, 1);
  EXPECT_TRUE(Has(inventories.err, " A specific account where the inventory ids exist must be provided\n"));

  // The second line is 70000 characters, past what the reader accepts. Unlike a failing account,
  // an unreadable file ends the run with status 1, and the message gives the line number.
  dir.Write("long.txt", A1 + "\n" + std::string(70000, 'x') + "\n" + A1 + "\n");
  auto too_long = Run(sim, {"-f", "long.txt", "--skip-catalog-migration-check"});
  EXPECT_EQ(too_long.status, 1);
  EXPECT_TRUE(Has(too_long.err, "reading account file long.txt stopped at line 2: line too long")) << too_long.err;

  auto missing = Run(sim, {"-f", "none.txt", "--skip-catalog-migration-check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.err, " File none.txt does not exist\n"));
}

// An account listed three times runs three times, well within one second or two: each run
// leaves a state file of its own holding one header and all its rows, and its SUMMARY:: line
// names that file. Runs falling in one second take "-2", "-3" rather than sharing a file.
TEST_F(MigrationE2E, AccountListedAgainGetsAStateFileOfItsOwn) {
  SimProcess sim(Scenario());
  ASSERT_TRUE(sim.ok());
  dir.Write("accounts.txt", A1 + "\n" + A1 + "\n" + A1 + "\n");
  auto r = Run(sim, {"-f", "accounts.txt", "--skip-catalog-migration-check"});
  ASSERT_EQ(r.status, 0) << r.err;

  // The column order behind the rows compared throughout these tests; changing it means changing
  // those strings as well.
  const std::string header = "usecase_name,usecase_id,catalog_id,already_mastercopy,tracked_assets_count,"
                             "to_migrate_count,to_migrate,migration_failed,migration_succeeded";
  auto csv = Reports(A1).StateFiles();
  EXPECT_EQ(csv.size(), 3u);
  for (const auto& path : csv) {
    std::vector<std::string> lines = testing::SplitLines(TempDir::Read(path));
    ASSERT_FALSE(lines.empty()) << path;
    EXPECT_EQ(lines[0], header) << path;
    // Two runs writing to one file would show up here as a second header.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), header), 1) << path;
    EXPECT_EQ(lines.size(), 6u) << path;  // the header and the five use cases
    // The tool prints the path relative to its working folder, so the absolute path is shortened
    // before it is looked for in the log.
    std::string shown = std::filesystem::relative(path, dir.path()).string();
    EXPECT_TRUE(Has(r.err, "; state file: " + shown + "\n")) << shown << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, " creating migration state file: " + shown + "\n")) << shown;
  }
}

// Each precheck is tried once failing and, for the catalog and credentials checks, once skipped by
// its own option. The ends_with comparisons also require that nothing is logged after the fatal
// message.
TEST_F(MigrationE2E, PrechecksAndConnection) {
  {
    SimProcess sim(Scenario("", "in_progress"));
    auto r = Run(sim, {"-a", A1});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(" catalog migration has not been completed\n")) << r.err;
    auto skipped = Run(sim, {"-a", A1, "--skip-catalog-migration-check"});
    EXPECT_EQ(skipped.status, 0);
  }
  SimProcess sim(Scenario());
  auto setup = Run(sim, {"-a", A2});
  EXPECT_EQ(setup.status, 1);
  EXPECT_TRUE(setup.err.ends_with(" task credentials service id has not been setup for account " + A2 + "\n"));
  auto skipped = Run(sim, {"-a", A2, "-x"});
  EXPECT_EQ(skipped.status, 0) << skipped.err;

  auto bad_id = Run(sim, {"-a", "short", "--skip-catalog-migration-check"});
  EXPECT_EQ(bad_id.status, 1);
  EXPECT_TRUE(bad_id.err.ends_with(" Account id short is invalid\n"));

  // An empty account is not an invalid one: the run reports the connection and ends with status 0.
  auto empty = Run(sim, {"--account", "", "--skip-catalog-migration-check"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_TRUE(Has(empty.err, "Vellix connection successful"));
}

// The upper-case "OK" is refused as well as an HTTP 503. Neither scenario defines an account, so
// the failure has to come from the connection check.
TEST_F(MigrationE2E, HeartbeatMustSayOk) {
  SimProcess sim(SimScenario{.api_keys = {"key"}, .more = R"("heartbeat":{"status":"OK"})"});
  auto r = Run(sim, {"-a", A1});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, " Vellix connection failed\n"));
  SimProcess down(SimScenario{.api_keys = {"key"}, .more = R"("heartbeat":{"http_status":503})"});
  auto d = Run(down, {"-a", A1});
  EXPECT_EQ(d.status, 1);
  // The substr picks out the last line: searching from size - 2 skips the final newline and finds
  // the one before it. The check therefore says that the connection message stands directly before
  // the last line, whatever that line holds.
  EXPECT_TRUE(d.err.ends_with(" Vellix connection failed\n" + d.err.substr(d.err.rfind('\n', d.err.size() - 2) + 1)));
  EXPECT_TRUE(d.err.ends_with(" unable to get version of Vellix\n"));
}

// In environment dunmora the -a value is replaced by account 999, which is why "anything" does not
// fail as an id, and the task credentials check is left out.
TEST_F(MigrationE2E, PlatformRuleAndCredentialKinds) {
  SimProcess sim(Scenario());
  auto p = Run(sim, {"-e", "dunmora", "-a", "anything", "-d=false"}, {"-u", "admin", "-p", "pw"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(Has(p.err, " Authenticating using username and password\n"));
  EXPECT_TRUE(Has(p.err, " Validating account id 999\n"));
  EXPECT_FALSE(Has(p.err, "verify if task credentials"));
  EXPECT_TRUE(Has(p.err, " SUCCESS::Usecase: On prem successfully migrated\n"));
  EXPECT_EQ(sim.Requests(kPlatformLoginRoute), 1);

  auto basic = Run(sim, {"-a", A1}, {"-i", "cid", "-t", "sec"});
  EXPECT_EQ(basic.status, 0) << basic.err;
  EXPECT_TRUE(Has(basic.err, " Authenticating using Basic Authentication\n"));

  // The empty list replaces the default argument, so no credentials are passed; leaving it out
  // would send the API key.
  auto none = Run(sim, {"-a", A1}, {});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(none.err.ends_with(
      " No valid authentication provided. Please provide a valid username/password/apikey combination\n"));
}

TEST_F(MigrationE2E, ReportsAsARegularFileStopsTheEngine) {
  SimProcess sim(Scenario());
  dir.Write("reports", "not a folder");
  auto r = Run(sim, {"-a", A1});
  EXPECT_EQ(r.status, 1);
  // The failed mkdir is reported on standard output and does not end the run by itself; the later
  // attempt to open a file below reports does, with its error on standard error.
  EXPECT_TRUE(Has(r.out, "Error creating reports directory: mkdir reports"));
  EXPECT_TRUE(Has(r.err, "open reports/" + A1 + "/"));
}

// The count line is logged even when the listing fails, and the service's error body must come
// after it.
TEST_F(MigrationE2E, ListingFailureLogsACountOfZeroFirst) {
  SimProcess sim(Scenario(R"({"http_status":502,"body":"gateway down"})"));
  auto r = Run(sim, {"-a", A1});
  EXPECT_EQ(r.status, 1);
  size_t count = r.err.find(" 0 total usecase(s) found in account: " + A1 + ".\n");
  size_t error = r.err.rfind(" gateway down\n");
  EXPECT_NE(count, std::string::npos);
  EXPECT_GT(error, count);
}

// The slow one: five real attempts (14 s of pauses) against a use case whose connection is
// always dropped. The run ends at once, and every use case finished before it keeps its row.
TEST_F(MigrationE2E, RowsOfFinishedUseCasesSurviveAFatalEnd) {
  // The order of the use cases matters: two that succeed, the one whose connection drops, and one
  // behind it that must not be reached.
  SimProcess sim(SimScenario{
      .api_keys = {"key"},
      .accounts = {{.id = A1,
                    .inventories = {{.id = "i",
                                     .usecases = {{.id = "ok1", .name = "First"},
                                                  {.id = "ok2", .name = "Second"},
                                                  {.id = "bad",
                                                   .name = "Dropped",
                                                   .migrate = SimMigrate{.outcome = "drop"}},
                                                  {.id = "ok3", .name = "Never"}}}}}}});
  // -z 1 handles one use case at a time, so First and Second are finished before Dropped starts
  // and Never has not begun when the run ends.
  auto r = Run(sim, {"-a", A1, "-d=false", "-z", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "Attempt 5/5 failed: "));
  EXPECT_TRUE(Has(r.err, " Error processing HTTP request: "));
  std::string state = Reports(A1).StateFile();
  // Rows must reach the file as use cases finish, since a fatal end leaves no later chance to
  // write them. The use case that caused the end gets no row.
  EXPECT_TRUE(Has(state, "\nFirst,ok1,i,false,0,0,true,false,true\n"));
  EXPECT_TRUE(Has(state, "\nSecond,ok2,i,false,0,0,true,false,true\n"));
  EXPECT_FALSE(Has(state, "Dropped"));
  EXPECT_FALSE(Has(state, "Never"));
}

}  // namespace
}  // namespace tarnwick
