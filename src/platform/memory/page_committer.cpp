#include "platform/memory/page_committer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "platform/memory/pages.h"

namespace tarnwick::platform::memory {
namespace {

// Pages committed per call: small enough that a stop is never kept waiting long.
constexpr size_t kStep = size_t{4} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, and the writer faults as before
#endif

}  // namespace

void CommitPages(void* p, size_t n) noexcept {
  if (n < (size_t{1} << 20)) return;
  auto from = RoundUp(reinterpret_cast<uintptr_t>(p), kPageBytes);
  auto to = RoundDown(reinterpret_cast<uintptr_t>(p) + n, kPageBytes);
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

PageCommitter::PageCommitter(const char* base, size_t size, size_t lead)
    : base_(const_cast<char*>(base)), size_(size), lead_(lead), thread_([this] { Run(); }) {}

PageCommitter::~PageCommitter() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  more_.notify_all();
  thread_.join();
}

void PageCommitter::Written(size_t bytes) {
  {
    std::lock_guard lock(mu_);
    if (bytes <= written_) return;
    written_ = bytes;
  }
  more_.notify_one();
}

void PageCommitter::Run() {
  size_t done = 0;
  std::unique_lock lock(mu_);
  while (done < size_) {
    more_.wait(lock, [&] { return stop_ || done < written_ + lead_; });
    if (stop_) return;
    size_t upto = std::min(size_, done + kStep);  // whole steps: each call starts on a page
    lock.unlock();
    // A refusal (an old kernel, or no memory left) ends the work: the writer's own faults then
    // find out, as they would have without this.
    bool ok = madvise(base_ + done, upto - done, MADV_POPULATE_WRITE) == 0;
    lock.lock();
    if (!ok) return;
    done = upto;
  }
}

}  // namespace tarnwick::platform::memory
