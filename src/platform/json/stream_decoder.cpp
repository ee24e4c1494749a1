#include "platform/json/stream_decoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/json/outline.h"
#include "platform/json/piecewise_decoder.h"
#include "platform/json/scan.h"
#include "platform/json/value_decoder.h"
#include "platform/page_committer.h"

namespace tarnwick::platform::json::detail {
namespace {

// Elements handed to a worker at once: enough to make the hand-over cheap, few enough that the
// workers keep up with a body arriving at network speed.
constexpr size_t kBatchElements = 64;
// Room reserved for a large body whose length was not announced. Address space only (pages are
// committed as bytes arrive); the buffer must not move while workers read it, and a body that
// outgrows this is decoded whole at the end instead.
constexpr size_t kUnannouncedRoom = size_t{4} << 30;
// The most room reserved for an announced length: a larger announcement is not believed.
constexpr size_t kMostAnnouncedRoom = size_t{16} << 30;
// Pages are committed this far ahead of the bytes received, on a thread of their own.
constexpr size_t kCommitLead = size_t{64} << 20;

}  // namespace

struct StreamDecoder::State {
  State(const ValueCodec& codec, AheadFrom from) : codec(codec), from(from) {}

  // One batch of elements of a split member, decoded by whichever worker takes it.
  struct Task {
    const FieldEntry* field = nullptr;
    size_t member = 0;
    std::vector<Span> spans;
    PrefetchedElements::Batch result;
    bool failed = false;  // the decoding threw (out of memory): the whole body is decoded again
  };

  const ValueCodec& codec;
  const AheadFrom from;
  std::shared_ptr<Buffer> body = std::make_shared<Buffer>();
  std::shared_ptr<const Buffer> shared = body;  // the same buffer, as decoded records keep it
  std::optional<size_t> announced;
  std::optional<OutlineWalker> walker;  // set while decoding ahead
  std::unique_ptr<PageCommitter> committer;  // while decoding ahead into a large mapping
  bool stopped = false;                 // decoding ahead was given up for this body
  size_t member_next = 0;               // the first element not yet handed out
  size_t element_next = 0;

  std::mutex mu;
  std::condition_variable work_ready;
  std::condition_variable work_done;
  std::deque<Task> tasks;  // guarded by mu (a task's own fields belong to the worker that took it)
  size_t next_task = 0;    // guarded by mu
  size_t finished = 0;     // guarded by mu
  bool cancel = false;     // guarded by mu
  std::vector<std::thread> workers;

  const RecordCodec& record() const { return static_cast<const RecordCodec&>(codec); }

  bool Large(size_t size) const {
    return codec.kind == Kind::Record && (from == AheadFrom::AnySize || size >= kLargeDocument);
  }

  void Run(Task& task) {
    const auto& list = static_cast<const ListCodec&>(*task.field->codec);
    try {
      task.result.count = task.spans.size();
      task.result.list = list.Make();
      void* elements = task.result.list.get();
      list.Resize(elements, task.spans.size());
      DecodeContext ctx{record().Table().name, task.field->key, &task.result.type, &shared,
                        record().KeepsBodyAlive()};
      for (size_t i = 0; i < task.spans.size() && !task.result.syntax; ++i)
        task.result.syntax = DecodeListElement(list.element, list.At(elements, i), task.spans[i], ctx);
    } catch (...) {
      task.failed = true;
    }
  }

  // Takes the next task not yet taken; null when none is waiting (or the work is called off).
  Task* Take(std::unique_lock<std::mutex>& lock, bool wait) {
    if (wait) work_ready.wait(lock, [&] { return cancel || next_task < tasks.size(); });
    if (cancel || next_task >= tasks.size()) return nullptr;
    return &tasks[next_task++];
  }

  // Takes and runs tasks until none is left, or, with `wait`, until the work is called off.
  void RunTasks(std::unique_lock<std::mutex>& lock, bool wait) {
    while (Task* task = Take(lock, wait)) {
      lock.unlock();
      Run(*task);
      lock.lock();
      ++finished;
      work_done.notify_all();
    }
  }

  void Work() {
    std::unique_lock lock(mu);
    RunTasks(lock, /*wait=*/true);
  }

  void HandOut(Task task) {
    {
      std::lock_guard lock(mu);
      tasks.push_back(std::move(task));
    }
    work_ready.notify_one();
    if (workers.empty()) {
      unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
      for (unsigned i = 0; i < count; ++i) workers.emplace_back([this] { Work(); });
    }
  }

  // Every task handed out is done when this returns; the calling thread takes its share.
  void Drain() {
    std::unique_lock lock(mu);
    RunTasks(lock, /*wait=*/false);
    work_done.wait(lock, [&] { return finished == tasks.size(); });
  }

  // Ends the workers (each finishes the batch it holds); the tasks stay.
  void JoinWorkers() {
    {
      std::lock_guard lock(mu);
      cancel = true;
    }
    work_ready.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    std::lock_guard lock(mu);
    cancel = false;
  }

  void GiveUp() {
    committer.reset();  // before the buffer may move or go
    JoinWorkers();
    tasks.clear();
    next_task = finished = 0;
    walker.reset();
    stopped = true;
  }

  void StartAhead() {
    size_t room = announced && *announced >= body->size() && *announced <= kMostAnnouncedRoom ? *announced
                                                                                                : kUnannouncedRoom;
    if (room < body->size() || !body->TryReserve(room)) {
      stopped = true;
      return;
    }
    walker.emplace(record().Table(), /*check_depth=*/true);
    if (room >= kCommitLead) {
      committer = std::make_unique<PageCommitter>(body->data(), body->size() + body->spare(), kCommitLead);
      committer->Written(body->size());
    }
  }

  // Hands out every full batch of complete elements, and the last one of a list that closed.
  void HandOutBatches() {
    const size_t capacity = body->size() + body->spare();
    const char* data = body->data();
    auto& members = walker->outline().members;
    while (member_next < members.size()) {
      const OutlineMember& m = members[member_next];
      bool closed = !m.split || m.value.end != 0;
      size_t have = m.split ? m.elements.size() : 0;
      while (have - element_next >= kBatchElements || (closed && have > element_next)) {
        size_t count = std::min(kBatchElements, have - element_next);
        Task task{m.field, member_next, {}, {}};
        task.spans.reserve(count);
        for (size_t i = element_next; i < element_next + count; ++i) {
          const Extent& e = m.elements[i];
          task.spans.push_back(Span{data + e.begin, e.end - e.begin, capacity - e.begin});
        }
        element_next += count;
        HandOut(std::move(task));
      }
      if (!closed) return;
      ++member_next;
      element_next = 0;
    }
  }

  void Advance() {
    // The parser reads up to its padding past the end of a value: a value is handed out only
    // when that many bytes after it have arrived, so no worker reads bytes still being written.
    size_t size = body->size();
    size_t settled = size > Buffer::kPadding ? size - Buffer::kPadding : 0;
    if (walker->Walk(body->data(), settled, /*complete=*/false) == OutlineWalker::Step::Invalid) {
      GiveUp();
      return;
    }
    HandOutBatches();
  }

  // The whole body through the outline walked while it arrived and the batches decoded ahead;
  // nothing when that cannot be used (the caller then decodes the body as usual).
  std::optional<Error> FinishAhead(void* out) {
    const char* data = body->data();
    const size_t size = body->size();
    committer.reset();
    bool walked = walker->Walk(data, size, /*complete=*/true) == OutlineWalker::Step::Done;
    Drain();
    JoinWorkers();
    if (!walked || !Large(size)) return std::nullopt;
    std::vector<PrefetchedElements> ahead(walker->outline().members.size());
    for (Task& task : tasks) {
      if (task.failed) return std::nullopt;
      ahead[task.member].batches.push_back(std::move(task.result));
    }
    codec.Reset(out);
    Error type_error;
    Error invalid = DecodeOutline(record(), out, walker->outline(), data, size + body->spare(), &shared, &ahead,
                                  type_error);
    if (invalid) {
      codec.Reset(out);
      return InvalidJson(std::string_view(data, size), invalid);
    }
    return type_error;
  }
};

StreamDecoder::StreamDecoder(const ValueCodec& codec, AheadFrom from)
    : state_(std::make_unique<State>(codec, from)) {}

StreamDecoder::~StreamDecoder() {
  state_->committer.reset();
  state_->JoinWorkers();
}

void StreamDecoder::Restart(std::optional<size_t> announced) {
  State& s = *state_;
  s.GiveUp();
  s.stopped = false;
  s.member_next = s.element_next = 0;
  s.body = std::make_shared<Buffer>();
  s.shared = s.body;
  s.announced = announced;
  if (announced && *announced <= kMostAnnouncedRoom) (void)s.body->TryReserve(*announced);
  if (announced && s.Large(*announced)) s.StartAhead();
}

bool StreamDecoder::Append(std::string_view bytes) {
  State& s = *state_;
  // Growing may move the buffer, and the workers read it in place: decoding ahead stops first.
  if (s.walker && bytes.size() + Buffer::kPadding > s.body->spare()) s.GiveUp();
  if (!s.body->TryAppend(bytes)) return false;
  if (!s.walker && !s.stopped && s.Large(s.body->size())) s.StartAhead();
  if (s.committer) s.committer->Written(s.body->size());
  if (s.walker) s.Advance();
  return true;
}

Error StreamDecoder::Finish(void* out) {
  State& s = *state_;
  if (s.walker)
    if (std::optional<Error> done = s.FinishAhead(out)) return *done;
  s.GiveUp();
  return DecodeSharedBuffer(s.codec, out, s.shared);
}

size_t StreamDecoder::size() const { return state_->body->size(); }

}  // namespace tarnwick::platform::json::detail
