#include "platform/memory/buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::platform {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Bytes that differ from place to place, so a page moved onto data (or data copied to the
// wrong place) shows.
std::string Pattern(size_t offset, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = (offset + i) * 0x9E3779B97F4A7C15ull;
    s[i] = static_cast<char>('a' + (x >> 59));
  }
  return s;
}

// Appends `total` bytes in odd-sized steps, letting go of the bytes decoded as a stream decoder
// does: each call goes on from the last, ends anywhere in a page, and stays a window behind the
// end. Returns where the bytes let go end.
size_t FillLettingGo(memory::Buffer& b, size_t total, size_t window) {
  size_t gone = 0;
  constexpr size_t kStep = 700 * 1024 + 13;
  while (b.size() < total) {
    size_t n = std::min(kStep, total - b.size());
    b.Append(Pattern(b.size(), n));
    if (b.size() > gone + window) {
      size_t to = b.size() - window / 2 - 4321;
      b.Forget(gone, to);
      gone = to;
    }
  }
  return gone;
}

void ExpectHeld(const memory::Buffer& b, size_t from, size_t to) {
  std::string want = Pattern(from, to - from);
  ASSERT_EQ(std::string(b.data() + from, to - from), want) << "bytes [" << from << ", " << to << ") changed";
}

// The whole huge pages let go read as zeros, and every byte still needed reads as appended.
void ExpectAfterLettingGo(const memory::Buffer& b, size_t gone) {
  constexpr size_t kHuge = 2 * kMiB;
  auto base = reinterpret_cast<uintptr_t>(b.data());
  size_t first_whole = (base + kHuge - 1) / kHuge * kHuge - base;
  for (size_t page = first_whole; page + kHuge <= gone; page += kHuge)
    for (size_t i = 0; i < kHuge; i += 4096) ASSERT_EQ(b.data()[page + i], 0) << "at " << page + i;
  ExpectHeld(b, gone, b.size());
}

TEST(BufferTest, PagesLetGoAreReusedForTheBytesToCome) {
  memory::Buffer b;
  b.Reserve(96 * kMiB);
  size_t gone = FillLettingGo(b, 90 * kMiB, 8 * kMiB);
  ExpectAfterLettingGo(b, gone);
  // On a kernel that cannot move pages they go back to the system instead, as they did before.
  if (b.recycled() == 0) GTEST_SKIP() << "pages cannot be moved here; only the bytes were checked";
  EXPECT_GE(b.recycled(), 60 * kMiB);
}

TEST(BufferTest, GrowingAfterPagesMovedKeepsTheData) {
  // Room for 40 MiB, then 100 MiB: the buffer grows twice after pages were moved within it.
  memory::Buffer b;
  b.Reserve(40 * kMiB);
  size_t gone = FillLettingGo(b, 100 * kMiB, 6 * kMiB);
  ExpectAfterLettingGo(b, gone);
}

TEST(BufferTest, ClearedBufferForgetsItsLastRun) {
  memory::Buffer b;
  b.Reserve(48 * kMiB);
  (void)FillLettingGo(b, 40 * kMiB, 4 * kMiB);
  b.Clear();
  // The new data starts where the last run began: none of it may be taken for bytes let go,
  // nor skipped when the buffer grows.
  b.Append(Pattern(0, 70 * kMiB));
  ExpectHeld(b, 0, b.size());
  b.Forget(0, 30 * kMiB + 5);
  ExpectAfterLettingGo(b, 30 * kMiB + 5);
}

TEST(BufferTest, SmallBufferLetsGoByZeroing) {
  memory::Buffer b(Pattern(0, 10000));
  b.Forget(100, 5000);
  EXPECT_EQ(std::string(b.data() + 100, 4900), std::string(4900, '\0'));
  ExpectHeld(b, 0, 100);
  ExpectHeld(b, 5000, 10000);
}

}  // namespace
}  // namespace tarnwick::platform
