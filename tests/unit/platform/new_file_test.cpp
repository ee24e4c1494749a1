// New files that appear whole or not at all, and that leave nothing behind when the process that
// writes them is ended half-way.
#include "platform/fs/new_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace tarnwick::platform::fs {
namespace {

using testing::TempDir;

size_t Count(const std::string& folder, const std::string& prefix) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    n += entry.path().filename().string().starts_with(prefix);
  return n;
}

TEST(NewFileTest, TakenNamesGiveWayAndTheContentIsWhole) {
  TempDir dir;
  for (int i = 1; i <= 3; ++i) {
    auto path = WriteNewFile(dir.path(), "answer", "json", "{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(path) << path.error()->Error();
    EXPECT_EQ(*path, dir / (i == 1 ? "answer.json" : "answer-" + std::to_string(i) + ".json"));
    EXPECT_EQ(TempDir::Read(*path), "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(Count(dir.path(), ".tarnwick-"), 0u);
  auto missing = WriteNewFile(dir / "missing", "answer", "json", "{}");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error()->Error().starts_with("open " + dir / "missing/answer.json: ")) << missing.error()->Error();
}

// A writer killed while it writes (as a fatal end on another thread ends the process at once)
// leaves no temporary file: the file has no name until it is whole. The child writes files of
// 32 MiB one after another, so a kill comes in the middle of one.
TEST(NewFileTest, AWriterKilledHalfWayLeavesNothingBehind) {
  TempDir dir;
  const std::string folder = dir.path();
  pid_t child = fork();
  if (child == 0) {
    const std::string content(32 << 20, 'x');
    for (;;) (void)WriteNewFile(folder, "answer", "json", content);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return Count(folder, "answer") >= 3; }));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(Count(folder, ".tarnwick-"), 0u);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.file_size(), 32u << 20) << entry.path();
}

}  // namespace
}  // namespace tarnwick::platform::fs
