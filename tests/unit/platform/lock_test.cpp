#include "platform/fs/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tarnwick::platform::fs {
namespace {

// A child process that takes the lock of `path` and keeps it until it is killed.
class ChildHolder {
 public:
  explicit ChildHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto lock = TryLockExclusive(path);
      char taken = lock ? 'y' : 'n';
      (void)!::write(ready[1], &taken, 1);
      for (;;) ::pause();  // holds the lock until killed
    }
    ::close(ready[1]);
    char taken = 0;
    // The child answers at once; if it died instead, the read ends with nothing.
    locked_ = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
  }
  ~ChildHolder() { Kill(); }
  // Ends the child as a crash would: no destructor, no cleanup of its own.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(LockTest, AnotherProcessIsRefusedWithTheHoldersIdUntilTheHolderIsKilled) {
  testing::TempDir dir;
  const std::string path = dir / ".lock";
  ChildHolder child(path);
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(child.locked());

  auto refused = TryLockExclusive(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, nullptr);
  EXPECT_EQ(refused.error().holderPid, child.pid());

  // Killed with its lock held: the kernel drops it, nothing stale is left.
  child.Kill();
  auto taken = TryLockExclusive(path);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->held());
  // The new holder's id replaces the dead one's, so no one is ever told a stale id.
  EXPECT_EQ(testing::TempDir::Read(path), std::to_string(::getpid()) + "\n");
}

// Each call opens the file anew, so the same process is refused too while its first lock
// lives: a caller that may run twice must keep its own runs apart before it locks.
TEST(LockTest, ASecondOpeningInTheSameProcessIsRefusedUntilTheFirstIsReleased) {
  testing::TempDir dir;
  const std::string path = dir / ".lock";
  std::optional<HeldLock> first;
  {
    auto taken = TryLockExclusive(path);
    ASSERT_TRUE(taken.has_value());
    first.emplace(std::move(*taken));
  }
  auto refused = TryLockExclusive(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().error, nullptr);
  EXPECT_EQ(refused.error().holderPid, ::getpid());

  first.reset();
  EXPECT_TRUE(TryLockExclusive(path).has_value());
}

TEST(LockTest, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
  testing::TempDir dir;
  const std::string path = dir / "missing/.lock";
  auto refused = TryLockExclusive(path);
  ASSERT_FALSE(refused.has_value());
  ASSERT_NE(refused.error().error, nullptr);
  EXPECT_EQ(refused.error().error->Error(), "open " + path + ": no such file or directory");
  EXPECT_EQ(refused.error().holderPid, 0);
}

// A holder between taking the lock and writing its id, or a file someone wrote over: no id
// rather than a wrong one.
TEST(LockTest, AnUnreadableIdIsReportedAsUnknown) {
  testing::TempDir dir;
  for (const char* content : {"", "abc\n", "-4\n", "12x\n"}) {
    SCOPED_TRACE(std::string("content \"") + content + "\"");
    const std::string path = dir.Write(".lock", "");
    ChildHolder child(path);
    ASSERT_TRUE(child.locked());
    dir.Write(".lock", content);  // replaces the bytes only; the lock stays with the open file
    auto refused = TryLockExclusive(path);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().holderPid, 0);
  }
}

}  // namespace
}  // namespace tarnwick::platform::fs
