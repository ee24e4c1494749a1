// The tool's temporary files: only names of exactly its form are taken for one, and the clearing
// of a folder removes those of processes that no longer run and nothing else.
#include "platform/fs/temporaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnwick::platform::fs {
namespace {

using testing::TempDir;

TEST(TemporaryNameTest, OnlyTheToolsOwnFormNamesAnOwner) {
  EXPECT_EQ(TemporaryName(123, 4), ".tarnwick-123-4.tmp");
  struct Case {
    const char* name;
    long owner;  // -1: not one of ours
  } cases[] = {
      {".tarnwick-123-0.tmp", 123},    {".tarnwick-7-45.tmp", 7},        {".tarnwick-123-0.tmp~", -1},
      {"tarnwick-123-0.tmp", -1},      {".tarnwick--0.tmp", -1},         {".tarnwick-123-.tmp", -1},
      {".tarnwick-123.tmp", -1},       {".tarnwick-12a-0.tmp", -1},      {".tarnwick-123-0-1.tmp", -1},
      {".tarnwick-+12-0.tmp", -1},     {".tarnwick-123-0.TMP", -1},      {".tarnwick-99999999999-0.tmp", -1},
      {".tarnwick-123-0.tmp.tmp", -1}, {".Tarnwick-123-0.tmp", -1},      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(TemporaryOwner(c.name).value_or(-1), c.owner) << c.name;
}

// A process id that no longer runs: a child that has ended and been reaped.
long EndedPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(RemoveStaleTemporariesTest, RemovesOnlyFilesOfProcessesGone) {
  TempDir dir;
  const long dead = EndedPid(), alive = ::getpid();
  auto name = [](long pid, unsigned long n) { return TemporaryName(pid, n); };
  dir.Write(name(dead, 0), "left by a killed run");
  dir.Write(name(dead, 7), "");
  dir.Write(name(alive, 0), "a live run's");
  dir.Write(name(dead, 0) + ".keep", "not our name");
  dir.Write("plan.json", "{}");
  // A link of our name is not followed, nor removed; a folder of our name is not removed.
  const std::string target = dir.Write("target", "pointed at");
  ASSERT_EQ(::symlink(target.c_str(), (dir / name(dead, 1)).c_str()), 0);
  ASSERT_EQ(::mkdir((dir / name(dead, 2)).c_str(), 0755), 0);
  // Nor is a subfolder looked into.
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  dir.Write("sub/" + name(dead, 0), "");

  auto removed = RemoveStaleTemporaries(dir.path());
  ASSERT_TRUE(removed.has_value()) << removed.error()->Error();
  EXPECT_EQ(*removed, (std::vector<std::string>{dir / name(dead, 0), dir / name(dead, 7)}));
  struct stat info {};
  for (const std::string& gone : {name(dead, 0), name(dead, 7)})
    EXPECT_NE(::lstat((dir / gone).c_str(), &info), 0) << gone;
  for (const std::string& kept :
       {name(alive, 0), name(dead, 0) + ".keep", std::string("plan.json"), name(dead, 1), name(dead, 2),
        std::string("target"), "sub/" + name(dead, 0)})
    EXPECT_EQ(::lstat((dir / kept).c_str(), &info), 0) << kept;
  EXPECT_EQ(TempDir::Read(target), "pointed at");

  // Nothing more the second time; a folder that cannot be read is an error naming it.
  EXPECT_TRUE(RemoveStaleTemporaries(dir.path()).value_or(std::vector<std::string>{"?"}).empty());
  auto missing = RemoveStaleTemporaries(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error()->Error(), "open " + (dir / "missing") + ": no such file or directory");
}

}  // namespace
}  // namespace tarnwick::platform::fs
