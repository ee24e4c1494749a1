// Commits the pages of a fresh memory mapping on a thread of its own, keeping a step ahead of a
// writer that fills the mapping from its start. Touching a fresh page costs a fault and the
// zeroing of the page (on a virtual machine also the host's own fault): for a gigabyte body that
// is seconds on the thread that receives it, and this moves that work to a core that is
// otherwise idle. The writer needs nothing of it: a page not yet committed faults in as usual.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tarnwick::platform::memory {

// Commits the pages wholly inside [p, p + n) at once, on the calling thread, for a large block
// about to be filled (a list of a hundred thousand records): one call instead of a fault per
// 4 KiB page, which on a virtual machine costs more than filling the page. Blocks under 1 MiB,
// and kernels that refuse, are left to fault in as usual; the bytes are not changed.
void CommitPages(void* p, size_t n) noexcept;

class PageCommitter {
 public:
  // Commits [base, base + size) progressively, never more than `lead` bytes past what the
  // writer has reported, so a peer that announced more than it sends costs little. `base` is
  // the start of a mapping; no byte of it is changed.
  PageCommitter(const char* base, size_t size, size_t lead);
  ~PageCommitter();  // stops at once (a step under way ends first)
  PageCommitter(const PageCommitter&) = delete;
  PageCommitter& operator=(const PageCommitter&) = delete;

  // The writer has filled the first `bytes` bytes.
  void Written(size_t bytes);

 private:
  void Run();

  char* const base_;  // madvise wants it writable; the pages' contents stay as they are
  const size_t size_;
  const size_t lead_;
  std::mutex mu_;
  std::condition_variable more_;
  size_t written_ = 0;  // guarded by mu_
  bool stop_ = false;   // guarded by mu_
  std::thread thread_;
};

}  // namespace tarnwick::platform::memory
