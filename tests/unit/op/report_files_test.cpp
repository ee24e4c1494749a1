#include "op/report_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace tarnwick::op {
namespace {

// Runs each test inside a fresh working directory, since reports/ is relative to it.
class InTempDir : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedWorkingDirectory cwd_{dir_.path()};
};

TEST(UsecaseMigrationResultTest, RowsAndQuoting) {
  UsecaseMigrationResult r{"Loan risk", "u1", "inv1", false, 3, 2, true, false, true};
  EXPECT_EQ(r.String(), "Loan risk,u1,inv1,false,3,2,true,false,true");
  UsecaseMigrationResult master{"M", "u2", "inv1", true, 4, 1, false, false, false};
  EXPECT_EQ(master.String(), "M,u2,inv1,true,4,1,false,false,false");
  UsecaseMigrationResult odd{"Risk, \"new\"\nline", "u,3", "i\r", false, 0, 0, true, true, false};
  EXPECT_EQ(odd.String(), "\"Risk, \"\"new\"\"\nline\",\"u,3\",\"i\r\",false,0,0,true,true,false");
  EXPECT_EQ(StateFileHeader(),
            "usecase_name,usecase_id,catalog_id,already_mastercopy,tracked_assets_count,to_migrate_count,"
            "to_migrate,migration_failed,migration_succeeded\n");
}

// A state file holds exactly one run: a second run of the account within the same second (an
// account listed twice in an account file) takes the next free name instead of appending its
// header and rows below the first run's.
TEST_F(InTempDir, StateFilesAreNeverAppendedTo) {
  std::filesystem::create_directories("reports/acc");
  const std::vector<UsecaseMigrationResult> runs[] = {
      {},
      {UsecaseMigrationResult{"a", "b", "c", false, 1, 1, true, false, false}},
      {UsecaseMigrationResult{"d", "e", "f", true, 0, 0, false, false, false}},
  };
  const std::string expected_paths[] = {"reports/acc/20250101000000.csv", "reports/acc/20250101000000-2.csv",
                                        "reports/acc/20250101000000-3.csv"};
  for (size_t i = 0; i < std::size(runs); ++i) {
    auto f = createNewFile("reports/acc", "20250101000000", "csv");
    ASSERT_TRUE(f.has_value()) << f.error()->Error();
    EXPECT_EQ(f->path(), expected_paths[i]);
    WriteAllResults(runs[i], *f);
  }
  EXPECT_EQ(testing::TempDir::Read(expected_paths[0]), StateFileHeader());
  EXPECT_EQ(testing::TempDir::Read(expected_paths[1]), StateFileHeader() + "a,b,c,false,1,1,true,false,false\n");
  EXPECT_EQ(testing::TempDir::Read(expected_paths[2]), StateFileHeader() + "d,e,f,true,0,0,false,false,false\n");
  for (const auto& path : expected_paths) {
    auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none) << path;
  }

  // A name is taken whoever made the file: an unrelated file of that name stays as it is.
  std::filesystem::create_directories("reports/other");
  std::ofstream("reports/other/20250101000000.csv") << "kept";
  auto f = createNewFile("reports/other", "20250101000000", "csv");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->path(), "reports/other/20250101000000-2.csv");
  EXPECT_EQ(testing::TempDir::Read("reports/other/20250101000000.csv"), "kept");

  // A folder that is missing is named in the error as the first name.
  auto missing = createNewFile("reports/missing", "20250101000000", "csv");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error()->Error(), "open reports/missing/20250101000000.csv: no such file or directory");
}

// Runs starting at the same moment (parallel accounts, or two processes in one working
// directory) each get a file of their own: the name is taken in one step, never checked first.
TEST_F(InTempDir, StateFilesCreatedAtOnceAreAllDistinct) {
  std::filesystem::create_directories("reports/acc");
  constexpr int kRuns = 8;
  std::vector<std::string> paths(kRuns);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i)
      threads.emplace_back([&paths, i] {
        auto f = createNewFile("reports/acc", "20250101000000", "csv");
        if (f) paths[static_cast<size_t>(i)] = f->path();
      });
  }
  EXPECT_EQ(std::count(paths.begin(), paths.end(), ""), 0) << ::testing::PrintToString(paths);
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size())
      << ::testing::PrintToString(paths);
}

std::string OnlyJsonFile(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".json") files.push_back(e.path());
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? "" : files[0].string();
}

TEST_F(InTempDir, AnswerFiles) {
  std::filesystem::create_directories("reports/acc");
  client::models::MigrateUsecaseStatus incomplete;
  incomplete.Status = "incomplete";
  incomplete.Errors.emplace();
  incomplete.Errors->resize(2);
  (*incomplete.Errors)[0].AssetId = "a<1>";
  (*incomplete.Errors)[1].Error.Status = 409;
  ASSERT_EQ(writeAPIResultToFile("u/1", "inv\\1", "acc", incomplete, nullptr), nullptr);
  std::string path = OnlyJsonFile("reports/acc");
  EXPECT_TRUE(path.starts_with("reports/acc/inv_1-u_1-")) << path;
  EXPECT_EQ(testing::TempDir::Read(path),
            R"({"status":"incomplete","errors":[{"asset_id":"a\u003c1\u003e","container_id":"","container_type":"","error":{"code":"","status":0,"message":""}},{"asset_id":"","container_id":"","container_type":"","error":{"code":"","status":409,"message":""}}]})");
  std::filesystem::remove(path);

  ASSERT_EQ(writeAPIResultToFile("u2", "inv", "acc", {}, platform::NewError("boom \"x\"")), nullptr);
  path = OnlyJsonFile("reports/acc");
  EXPECT_EQ(testing::TempDir::Read(path), R"("boom \"x\"")");
  std::filesystem::remove(path);

  ASSERT_EQ(writeAPIResultToFile("u3", "inv", "acc", {}, nullptr), nullptr);
  EXPECT_EQ(testing::TempDir::Read(OnlyJsonFile("reports/acc")), R"({"status":"","errors":null})");

  testing::CaptureOutput capture;
  EXPECT_NE(writeAPIResultToFile("u4", "inv", "missing-account-folder", {}, nullptr), nullptr);
  capture.Stop();
  EXPECT_NE(capture.err().find("open reports/missing-account-folder/inv-u4-"), std::string::npos) << capture.err();
}

// Two answers for one use case within one second (an account listed twice in an account file)
// must stay two JSON documents in two files, never one file holding both.
TEST_F(InTempDir, AnswersWithinOneSecondTakeTheNextFreeName) {
  std::filesystem::create_directories("reports/acc");
  client::models::MigrateUsecaseStatus complete;
  complete.Status = "complete";
  std::vector<std::filesystem::path> files;
  for (int attempt = 0; attempt < 5; ++attempt) {  // until both writes fall in one second
    std::filesystem::remove_all("reports/acc");
    std::filesystem::create_directories("reports/acc");
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(writeAPIResultToFile("u1", "inv", "acc", complete, nullptr), nullptr);
    ASSERT_EQ(writeAPIResultToFile("u1", "inv", "acc", {}, platform::NewError("second")), nullptr);
    ASSERT_EQ(writeAPIResultToFile("u1", "inv", "acc", {}, platform::NewError("third")), nullptr);
    if (std::time(nullptr) == before) break;
  }
  files.clear();
  for (const auto& e : std::filesystem::directory_iterator("reports/acc")) files.push_back(e.path().filename());
  ASSERT_EQ(files.size(), 3u);  // no temporary file left beside them
  // The shortest name is the plain one; the others add "-2" and "-3" to its stem.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a.string().size(), a) < std::make_pair(b.string().size(), b);
  });
  std::string stem = files[0].stem().string();
  EXPECT_EQ(files[1].string(), stem + "-2.json");
  EXPECT_EQ(files[2].string(), stem + "-3.json");
  EXPECT_EQ(testing::TempDir::Read("reports/acc/" + files[0].string()), R"({"status":"complete","errors":null})");
  EXPECT_EQ(testing::TempDir::Read("reports/acc/" + files[1].string()), R"("second")");
  EXPECT_EQ(testing::TempDir::Read("reports/acc/" + files[2].string()), R"("third")");
}

TEST(PathComponentTest, SlashesBecomeUnderscores) {
  EXPECT_EQ(PathComponent("a/b\\c"), "a_b_c");
  EXPECT_EQ(AccountFolder("../x"), "reports/.._x");
}

// The single-use-case scope takes any account id: whatever it is, the account's folder is one
// folder directly below reports/, never reports/ itself or the working directory.
TEST(PathComponentTest, AccountFolderIsAlwaysOneLevelBelowReports) {
  const std::pair<const char*, const char*> cases[] = {
      {"..", "reports/__"}, {".", "reports/_"}, {"", "reports/_"}, {"/", "reports/_"},
      {"...", "reports/..."}, {"a..", "reports/a.."}, {"999", "reports/999"},
  };
  for (const auto& [id, folder] : cases) EXPECT_EQ(AccountFolder(id), folder) << "id \"" << id << "\"";
}

// The lock file of an account sits directly in reports/, beside the folder it guards, named
// after that folder (so two ids that share a folder share its lock too).
TEST(PathComponentTest, AccountLockFileIsNamedAfterTheFolderBesideIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"..", "reports/.__.lock"}, {"", "reports/._.lock"}, {"a/b", "reports/.a_b.lock"}, {"999", "reports/.999.lock"},
  };
  for (const auto& [id, lock] : cases) EXPECT_EQ(AccountLockFile(id), lock) << "id \"" << id << "\"";
}

}  // namespace
}  // namespace tarnwick::op
