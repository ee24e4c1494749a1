#include "platform/memory/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

constexpr size_t kChunk = size_t{2} << 20;  // the arena's chunk

std::string Word(size_t i) { return "w" + std::to_string(i * 7919) + std::string(i % 29, 'x'); }

// Copies, aligned blocks and blocks larger than a chunk's quarter, mixed: each keeps its bytes
// (none overlaps another), each is aligned as asked, and the chunks taken are few.
TEST(ArenaTest, BlocksAreAlignedAndKeepTheirBytes) {
  auto arena = std::make_shared<memory::Arena>();
  std::shared_ptr<memory::Arena::Cursor> cursor = arena->Take();
  std::vector<std::string_view> copies;
  std::vector<std::pair<uint64_t*, size_t>> blocks;
  for (size_t i = 0; i < 60000; ++i) {
    copies.push_back(cursor->Copy(Word(i)));
    if (i % 1000 == 0) {
      size_t n =
          i % 3000 == 0 ? (kChunk / 2 + 24) / 8 : 5;  // now and then larger than a quarter chunk
      auto* block = static_cast<uint64_t*>(cursor->Allocate(n * 8, i % 2000 == 0 ? 64 : 8));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % (i % 2000 == 0 ? 64 : 8), 0u) << i;
      for (size_t k = 0; k < n; ++k) block[k] = i + k;
      blocks.emplace_back(block, n);
    }
  }
  for (size_t i = 0; i < copies.size(); ++i) ASSERT_EQ(copies[i], Word(i)) << i;
  for (size_t b = 0; b < blocks.size(); ++b)
    for (size_t k = 0; k < blocks[b].second; ++k) ASSERT_EQ(blocks[b].first[k], b * 1000 + k);
  EXPECT_EQ(cursor->Copy(""), std::string_view());
  // About 1.9 MB of copies and twenty 1 MiB blocks: one chunk per block and one or two more.
  EXPECT_LE(arena->reserved(), 24 * kChunk);
}

TEST(ArenaTest, ACursorGivenBackIsTakenAgain) {
  auto arena = std::make_shared<memory::Arena>();
  std::shared_ptr<memory::Arena::Cursor> a = arena->Take();
  std::shared_ptr<memory::Arena::Cursor> b = arena->Take();
  EXPECT_NE(a.get(), b.get());
  arena->Give(a);
  EXPECT_EQ(arena->Take().get(), a.get());
  // A cursor keeps its arena alive.
  std::weak_ptr<memory::Arena> watch = arena;
  arena.reset();
  a.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(b->Copy("still here"), "still here");
  b.reset();
  EXPECT_TRUE(watch.expired());
}

// A list from an arena is safe on its own: it keeps the arena alive, a copy is the heap's, a
// moved list takes its arena along, and an assigned copy stays where its target's elements were.
TEST(ArenaTest, AListKeepsItsArenaWhereverItGoes) {
  auto arena = std::make_shared<memory::Arena>();
  std::weak_ptr<memory::Arena> watch = arena;
  memory::ArenaVector<std::string> list{memory::ArenaAllocator<std::string>(arena->Take())};
  arena.reset();
  for (size_t i = 0; i < 1000; ++i) list.push_back(Word(i));  // grows within the arena
  EXPECT_FALSE(watch.expired());
  const memory::Arena* home = list.get_allocator().arena();
  ASSERT_NE(home, nullptr);

  memory::ArenaVector<std::string> copy = list;
  EXPECT_EQ(copy.get_allocator().arena(), nullptr);
  memory::ArenaVector<std::string> moved = std::move(list);
  EXPECT_EQ(moved.get_allocator().arena(), home);
  memory::ArenaVector<std::string> assigned{memory::ArenaAllocator<std::string>(std::make_shared<memory::Arena>()->Take())};
  const memory::Arena* other = assigned.get_allocator().arena();
  assigned = copy;
  EXPECT_EQ(assigned.get_allocator().arena(), other);
  copy = std::move(moved);
  EXPECT_EQ(copy.get_allocator().arena(), home);

  moved = memory::ArenaVector<std::string>();  // move-assigned: the heap's allocator comes along
  EXPECT_FALSE(watch.expired());
  for (size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(copy[i], Word(i));
    ASSERT_EQ(assigned[i], Word(i));
  }
  copy = memory::ArenaVector<std::string>();
  EXPECT_TRUE(watch.expired());
}

// Threads fill through cursors of their own side by side, as the decoder's workers do.
TEST(ArenaConcurrencyTest, ThreadsFillThroughTheirOwnCursors) {
  auto arena = std::make_shared<memory::Arena>();
  constexpr size_t kThreads = 4, kEach = 20000;
  std::vector<std::vector<std::string_view>> copies(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (size_t round = 0; round < 4; ++round) {
        std::shared_ptr<memory::Arena::Cursor> cursor = arena->Take();
        for (size_t i = round * kEach / 4; i < (round + 1) * kEach / 4; ++i)
          copies[t].push_back(cursor->Copy(Word(t * kEach + i)));
        arena->Give(cursor);
      }
    });
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < kThreads; ++t)
    for (size_t i = 0; i < kEach; ++i) ASSERT_EQ(copies[t][i], Word(t * kEach + i));
}

}  // namespace
}  // namespace tarnwick::platform
