#include "platform/json/stream_decoder.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "platform/json/outline.h"
#include "platform/json/piecewise_decoder.h"
#include "platform/json/scan.h"
#include "platform/json/value_decoder.h"
#include "platform/memory/page_committer.h"
#include "platform/concurrency/work_queue.h"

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
// While nothing is let go, pages are committed this far ahead of the bytes received, on a thread
// of their own. Part of what a large body holds at its peak, so no more than keeps the receiving
// thread clear of page faults.
constexpr size_t kCommitLead = size_t{8} << 20;

// The workers that decode batches: one per core, at most 16.
size_t WorkerCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

}  // namespace

struct StreamDecoder::State {
  State(const ValueCodec& codec, AheadFrom from, LetGo let_go)
      : codec(codec), from(from), let_go_step(std::max<size_t>(let_go.step, 1)), most_in_flight(let_go.window) {}

  // One batch of elements of a split member, decoded by whichever worker takes it.
  struct Task {
    const FieldEntry* field = nullptr;
    size_t member = 0;
    std::vector<Span> spans;
    size_t first = 0;  // the index of its first element in the member
    Extent bytes;      // from the first element's first byte to the last one's end
    PrefetchedElements::Batch result;
    bool failed = false;  // the decoding threw (out of memory): decoded again at the end
  };

  const ValueCodec& codec;
  const AheadFrom from;
  const size_t let_go_step;
  const size_t most_in_flight;
  std::shared_ptr<memory::Buffer> body = std::make_shared<memory::Buffer>();
  std::shared_ptr<const memory::Buffer> shared = body;  // the same buffer, as decoded records keep it
  // Where the records decoded ahead take their texts and lists from, when their type keeps an
  // arena: one per body, alive as long as any of its records.
  std::shared_ptr<memory::Arena> arena = std::make_shared<memory::Arena>();
  std::optional<size_t> announced;
  std::optional<OutlineWalker> walker;  // set while decoding ahead
  std::unique_ptr<memory::PageCommitter> committer;  // while decoding ahead into a large mapping
  bool stopped = false;                 // decoding ahead was given up for this body
  size_t member_next = 0;               // the first element not yet handed out
  size_t element_next = 0;
  // The bytes let go: [gone_from, gone_to), whole elements of one split member (and the
  // separators between them), decoded without fault. `decoded_to`: the end of the elements
  // decoded in order so far, let go once a step of them has gathered; `release_task`: the first
  // task whose bytes are still held.
  static constexpr size_t kNoMember = SIZE_MAX;
  size_t release_member = kNoMember;
  size_t release_task = 0;
  size_t decoded_from = 0;
  size_t decoded_to = 0;
  size_t gone_from = 0;
  size_t gone_to = 0;
  Error walk_error;  // why the walker stopped, when it did before the end
  // Whether decoded records may point into the body (then none of it may go).
  const bool borrows = KeepsBodyWithin(codec, 0);

  // The batches handed out, in order, on the receiving thread; a task's own fields belong to the
  // thread that runs it until the queue counts it done.
  std::deque<Task> tasks;
  // Last, so that it goes first: its workers read the members above.
  concurrency::WorkQueue queue{WorkerCount()};

  const RecordCodec& record() const { return static_cast<const RecordCodec&>(codec); }

  // Whether a value of this codec's type holds a record that keeps the body (its texts may
  // then borrow from it). Values nested deeper than a record's members ever are count as
  // keeping it.
  static bool KeepsBodyWithin(const ValueCodec& c, int depth) {
    if (depth > 32) return true;
    switch (c.kind) {
      case Kind::List: return KeepsBodyWithin(static_cast<const ListCodec&>(c).element, depth + 1);
      case Kind::Optional: return KeepsBodyWithin(static_cast<const OptionalCodec&>(c).inner, depth + 1);
      case Kind::Map: return KeepsBodyWithin(static_cast<const MapCodec&>(c).inner, depth + 1);
      case Kind::Record: {
        const auto& r = static_cast<const RecordCodec&>(c);
        if (r.KeepsBodyAlive()) return true;
        for (const FieldEntry* f : r.Table().fields)
          if (KeepsBodyWithin(*f->codec, depth + 1)) return true;
        return false;
      }
      default: return false;  // scalars, and checked fields, whose values are dropped at once
    }
  }

  bool Large(size_t size) const {
    return codec.kind == Kind::Record && (from == AheadFrom::AnySize || size >= kLargeDocument);
  }

  void Run(Task& task) {
    const auto& list = static_cast<const ListCodec&>(*task.field->codec);
    // A cursor of this thread's own while the batch lasts: the threads fill records side by side.
    std::shared_ptr<memory::Arena::Cursor> cursor;
    try {
      cursor = arena->Take();
      task.result.count = task.spans.size();
      task.result.list = list.Make();
      void* elements = task.result.list.get();
      list.Resize(elements, task.spans.size());
      DecodeContext ctx{record().Table().name,     task.field->key, &task.result.type, &shared,
                        record().KeepsBodyAlive(), &cursor};
      for (size_t i = 0; i < task.spans.size() && !task.result.syntax; ++i)
        task.result.syntax = DecodeListElement(list.element, list.At(elements, i), task.spans[i], ctx);
    } catch (...) {
      task.failed = true;
    }
    if (cursor) arena->Give(cursor);
  }

  // The workers start with the first batch handed out (and again after a restart).
  void HandOut(Task task) {
    Task& mine = tasks.emplace_back(std::move(task));
    queue.Push([this, &mine] { Run(mine); });
  }

  void GiveUp() {
    committer.reset();  // before the buffer may move or go
    queue.Stop();
    tasks.clear();
    release_task = 0;
    walker.reset();
    stopped = true;
  }

  bool Gone() const { return gone_to > gone_from; }

  // Extends the run of elements decoded in order by the tasks done since, and lets their
  // bytes go once a step of them has gathered. On the receiving thread only.
  void LetGoDecoded() {
    if (borrows) return;
    for (const size_t done = queue.DoneInOrder(); release_task < done; ++release_task) {
      const Task& t = tasks[release_task];
      // A batch that met a fault keeps its bytes (and all after it): the error is found in them.
      if (t.failed || t.result.syntax) break;
      if (release_member == kNoMember) {
        release_member = t.member;
        decoded_from = decoded_to = t.bytes.begin;
      }
      if (t.member != release_member) break;
      decoded_to = t.bytes.end;
    }
    size_t from = Gone() ? gone_to : decoded_from;
    if (decoded_to - from < let_go_step) return;
    body->Forget(from, decoded_to);
    if (!Gone()) gone_from = decoded_from;
    gone_to = decoded_to;
  }

  // While more than `most_in_flight` bytes have arrived past the elements decoded in order, this
  // thread decodes batches too (or waits for one to end), so the bytes held stay bounded
  // however fast they come.
  void KeepUp() {
    if (borrows) return;  // nothing is let go: no window to keep
    while (body->size() - std::max(decoded_to, gone_to) > most_in_flight && queue.Help()) LetGoDecoded();
  }

  // The text left when the bytes let go are replaced by one value: the elements gone were
  // whole and without fault, so what the grammar finds in it (moved back by the bytes taken
  // out) is what it finds in the whole body.
  std::string TextLeft() const {
    std::string text;
    text.reserve(body->size() - (gone_to - gone_from) + 1);
    text.append(body->data(), gone_from);
    text.push_back('0');
    text.append(body->data() + gone_to, body->size() - gone_to);
    return text;
  }
  size_t OffsetInBody(size_t offset_left) const {
    return offset_left <= gone_from ? offset_left : offset_left - 1 + (gone_to - gone_from);
  }

  // The error of a body found invalid by a decoder (`found`), as InvalidJson gives it for the
  // whole text.
  Error Invalid(Error found) const {
    if (!Gone()) return InvalidJson(body->view(), found);
    std::string left = TextLeft();
    auto fault = FindSyntaxFault(left);
    if (!fault) return found;
    return SyntaxFaultError(SyntaxFault{OffsetInBody(fault->offset), fault->reason});
  }

  // Decoding the whole body when some of it is gone: only a body that is not valid JSON gets
  // here (the walker stopped in it), and the error is the one the whole body gives.
  Error DecodeLeft(void* out, Error found) const {
    codec.Reset(out);
    std::string left = TextLeft();
    if (NestsDeeperThan(left.data(), left.size(), kMaxDepth)) return NewError(kTooDeep);
    if (auto fault = FindSyntaxFault(left))
      return SyntaxFaultError(SyntaxFault{OffsetInBody(fault->offset), fault->reason});
    // Not reached while the walker and the grammar agree; the elements gone cannot be had again.
    return found ? found : NewError("json: the body could not be decoded after its first part was let go");
  }

  // Whether pages are committed ahead on a thread of their own: only while nothing is let go,
  // since the pages of the bytes let go are moved ahead for the bytes to come (Buffer::Forget),
  // and committing fresh pages there would zero pages only to drop them.
  bool CommitsAhead(size_t room) const { return borrows && room >= kCommitLead; }

  void StartAhead() {
    size_t room = announced && *announced >= body->size() && *announced <= kMostAnnouncedRoom ? *announced
                                                                                                : kUnannouncedRoom;
    if (room < body->size() || !body->TryReserve(room)) {
      stopped = true;
      return;
    }
    walker.emplace(record().Table(), /*check_depth=*/true);
    if (CommitsAhead(room)) {
      committer = std::make_unique<memory::PageCommitter>(body->data(), body->size() + body->spare(), kCommitLead);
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
        Task task{m.field, member_next, {}, element_next,
                  {m.elements[element_next].begin, m.elements[element_next + count - 1].end}, {}};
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
    size_t settled = size > memory::Buffer::kPadding ? size - memory::Buffer::kPadding : 0;
    if (walker->Walk(body->data(), settled, /*complete=*/false) == OutlineWalker::Step::Invalid) {
      walk_error = walker->error();
      GiveUp();
      return;
    }
    HandOutBatches();
    LetGoDecoded();
    KeepUp();
  }

  // Room for more bytes than the buffer has: the batches handed out are finished first (they
  // read the buffer in place), then it grows, and may move.
  bool Grow(std::string_view bytes) {
    committer.reset();
    queue.Drain();
    if (!body->TryAppend(bytes)) return false;
    const size_t capacity = body->size() + body->spare();
    if (CommitsAhead(capacity)) {
      committer = std::make_unique<memory::PageCommitter>(body->data(), capacity, kCommitLead);
      committer->Written(body->size());
    }
    return true;
  }

  // The whole body through the outline walked while it arrived and the batches decoded ahead;
  // nothing when that cannot be used (the caller then decodes the body as usual).
  std::optional<Error> FinishAhead(void* out) {
    const char* data = body->data();
    const size_t size = body->size();
    committer.reset();
    bool walked = walker->Walk(data, size, /*complete=*/true) == OutlineWalker::Step::Done;
    queue.Drain();
    queue.Stop();
    if (!walked || (!Large(size) && !Gone())) return std::nullopt;
    std::vector<PrefetchedElements> ahead(walker->outline().members.size());
    const char* base = body->data();
    for (Task& task : tasks) {
      if (task.failed) {
        // Its bytes are still held (nothing after a failed batch goes): decoded again here,
        // from where they lie now.
        const auto& elements = walker->outline().members[task.member].elements;
        for (size_t i = 0; i < task.spans.size(); ++i) {
          const Extent& e = elements[task.first + i];
          task.spans[i] = Span{base + e.begin, e.end - e.begin, size + body->spare() - e.begin};
        }
        task.failed = false;
        task.result = {};
        Run(task);
        if (task.failed) {
          if (!Gone()) return std::nullopt;
          codec.Reset(out);
          return NewError("json: out of memory while decoding");
        }
      }
      ahead[task.member].batches.push_back(std::move(task.result));
    }
    codec.Reset(out);
    Error type_error;
    Error invalid = DecodeOutline(record(), out, walker->outline(), data, size + body->spare(), &shared, &ahead,
                                  type_error);
    if (invalid) {
      codec.Reset(out);
      return Invalid(invalid);
    }
    return type_error;
  }
};

StreamDecoder::StreamDecoder(const ValueCodec& codec, AheadFrom from, LetGo let_go)
    : state_(std::make_unique<State>(codec, from, let_go)) {}

StreamDecoder::~StreamDecoder() {
  state_->committer.reset();
  state_->queue.Stop();
}

void StreamDecoder::Restart(std::optional<size_t> announced) {
  State& s = *state_;
  s.GiveUp();
  s.stopped = false;
  s.member_next = s.element_next = 0;
  s.release_member = State::kNoMember;
  s.release_task = s.decoded_from = s.decoded_to = s.gone_from = s.gone_to = 0;
  s.walk_error = nullptr;
  s.body = std::make_shared<memory::Buffer>();
  s.shared = s.body;
  s.arena = std::make_shared<memory::Arena>();  // the last body's records keep theirs
  s.announced = announced;
  if (announced && *announced <= kMostAnnouncedRoom) (void)s.body->TryReserve(*announced);
  if (announced && s.Large(*announced)) s.StartAhead();
}

bool StreamDecoder::Append(std::string_view bytes) {
  State& s = *state_;
  // Growing may move the buffer, and the workers read it in place: they finish first. Records
  // whose texts point into the buffer cannot follow it: for them decoding ahead stops.
  if (s.walker && bytes.size() + memory::Buffer::kPadding > s.body->spare()) {
    if (s.borrows) {
      s.GiveUp();
      if (!s.body->TryAppend(bytes)) return false;
    } else if (!s.Grow(bytes)) {
      return false;
    }
  } else if (!s.body->TryAppend(bytes)) {
    return false;
  }
  if (!s.walker && !s.stopped && s.Large(s.body->size())) s.StartAhead();
  if (s.committer) s.committer->Written(s.body->size());
  if (s.walker) s.Advance();
  return true;
}

Error StreamDecoder::Finish(void* out) {
  State& s = *state_;
  if (s.walker)
    if (std::optional<Error> done = s.FinishAhead(out)) return *done;
  Error found = s.walker ? s.walker->error() : s.walk_error;
  s.GiveUp();
  if (s.Gone()) return s.DecodeLeft(out, found);
  return DecodeSharedBuffer(s.codec, out, s.shared);
}

size_t StreamDecoder::size() const { return state_->body->size(); }

size_t StreamDecoder::let_go() const { return state_->gone_to - state_->gone_from; }

}  // namespace tarnwick::platform::json::detail
