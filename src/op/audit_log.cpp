#include "op/audit_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>

#include "platform/json/value.h"
#include "platform/encoding/sha256.h"
#include "platform/datetime/utc_time.h"

namespace tarnwick::op {

namespace json = platform::json;

namespace {

platform::Error ErrnoError(const std::string& what, const std::string& path) {
  return platform::NewError(what + " " + path + ": " + std::strerror(errno));
}

// The kernel lock of the log file, held for one append; released when it goes out of scope.
class FileLockGuard {
 public:
  explicit FileLockGuard(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLockGuard() { ::flock(fd_, LOCK_UN); }
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string AuditTimeNow() { return platform::datetime::UtcTimeText(std::time(nullptr)); }

std::string NewAuditRunId() {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) break;  // a kernel without getrandom: the time tells runs apart still
  }
  if (got < sizeof bytes) {
    uint64_t t = static_cast<uint64_t>(std::time(nullptr)) ^ (static_cast<uint64_t>(::getpid()) << 32);
    for (unsigned char& b : bytes) b ^= static_cast<unsigned char>(t >>= 8);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xF]);
  }
  return id;
}

namespace {

// Why the file's last line cannot be appended after, or null: it must be a whole record (ended
// by a line break, a JSON object with a "prev") whose "prev" is the SHA-256 of the line before
// it, or 64 zeros for a first line. Only the file's last two lines are read.
platform::Error UnchainedTail(int fd, const std::string& path, off_t end) {
  if (end == 0) return nullptr;
  std::string tail;  // the bytes from `start` to the end
  off_t start = end;
  size_t breaks = 0;
  // Back until the line break before the second last line, or the file's start.
  while (start > 0 && breaks < 3) {
    off_t from = start >= 65536 ? start - 65536 : 0;
    std::string block(static_cast<size_t>(start - from), '\0');
    if (::pread(fd, block.data(), block.size(), from) != static_cast<ssize_t>(block.size()))
      return ErrnoError("cannot read", path);
    breaks += static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
    tail.insert(0, block);
    start = from;
  }
  auto refused = [&](const std::string& why) {
    return platform::NewError("cannot append to " + path + ": its last line " + why +
                              "; check it with \"tarnwick audit verify " + path + "\" and start a new log");
  };
  if (!tail.ends_with('\n')) return refused("is not a whole record (it has no line break: a write cut short?)");
  std::string_view body(tail);
  body.remove_suffix(1);
  size_t nl = body.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? body : body.substr(nl + 1);
  auto value = json::Parse(last);
  const json::Value* prev = value && value->IsObject() ? value->Find("prev") : nullptr;
  if (!prev || !prev->IsString()) return refused("is not a whole record");
  std::string expected(kAuditGenesis);
  if (nl != std::string_view::npos) {
    std::string_view before = body.substr(0, nl);
    size_t bl = before.rfind('\n');
    if (bl == std::string_view::npos && start > 0) return nullptr;  // a line longer than what was read: let it be
    expected = platform::encoding::Sha256Hex(bl == std::string_view::npos ? before : before.substr(bl + 1));
  }
  if (prev->Text() != expected) return refused("does not chain onto the line before it");
  return nullptr;
}

}  // namespace

platform::Result<std::shared_ptr<AuditLog>> AuditLog::Open(const std::string& path, AuditRun run,
                                                            std::shared_ptr<AuditMirror> mirror) {
  if (path.empty()) {
    std::shared_ptr<AuditLog> log(new AuditLog(-1, path, std::move(run)));
    log->mirror_ = std::move(mirror);
    return log;
  }
  auto log = Open(path, std::move(run));
  if (log) (*log)->mirror_ = std::move(mirror);
  return log;
}

platform::Result<std::shared_ptr<AuditLog>> AuditLog::Open(const std::string& path, AuditRun run) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(ErrnoError("cannot open", path));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(platform::NewError("cannot open " + path + ": not a regular file"));
  }
  platform::Error torn;
  {
    FileLockGuard fileLock(fd);  // not while another process is halfway through its append
    if (::fstat(fd, &st) != 0) {
      torn = ErrnoError("cannot read", path);
    } else {
      torn = UnchainedTail(fd, path, st.st_size);
    }
  }
  if (torn) {
    ::close(fd);
    return std::unexpected(torn);
  }
  return std::shared_ptr<AuditLog>(new AuditLog(fd, path, std::move(run)));
}

AuditLog::~AuditLog() {
  {
    std::lock_guard queue(queueMu_);
    stopping_ = true;
    queueChanged_.notify_all();
  }
  if (syncer_.joinable()) syncer_.join();  // runs what is still waiting first
  if (fd_ >= 0) ::close(fd_);
}

platform::Result<AuditLog::Tail> AuditLog::LastLine() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return std::unexpected(ErrnoError("cannot read", path_));
  const off_t end = st.st_size;
  if (end == 0) return Tail{std::string(kAuditGenesis), true, 0};
  if (end == end_ && !head_.empty()) return Tail{head_, true, end};  // no other process wrote since
  // Read backwards in blocks until the line break before the last line.
  std::string tail;  // the bytes from `start` to the end
  off_t start = end;
  for (;;) {
    off_t from = start >= 4096 ? start - 4096 : 0;
    std::string block(static_cast<size_t>(start - from), '\0');
    ssize_t n = ::pread(fd_, block.data(), block.size(), from);
    if (n != static_cast<ssize_t>(block.size())) return std::unexpected(ErrnoError("cannot read", path_));
    tail.insert(0, block);
    start = from;
    std::string_view body(tail);
    const bool whole = body.ends_with('\n');
    if (whole) body.remove_suffix(1);
    size_t nl = body.rfind('\n');
    if (nl != std::string_view::npos) return Tail{platform::encoding::Sha256Hex(body.substr(nl + 1)), whole, end};
    if (start == 0) return Tail{platform::encoding::Sha256Hex(body), whole, end};
  }
}

platform::Error AuditLog::Fail(std::string why) {
  if (failure_.empty()) failure_ = std::move(why);
  return platform::NewError(failure_);
}

platform::Result<uint64_t> AuditLog::Write(std::string_view type,
                                           const std::function<void(json::Writer&)>& members) {
  // Called with mu_ held.
  if (!failure_.empty()) return std::unexpected(platform::NewError(failure_));
  auto withRun = [&](json::Writer& w) {
    if (!run_.id.empty()) {
      w.Key("run"); w.String(run_.id);
      w.Key("pid"); w.Int(run_.pid);
    }
    members(w);
  };
  // The record once, with 64 zeros for its "prev": the file's copy takes the file's last hash in
  // their place, the mirror chains it in its own order.
  std::string draft = AuditRecordLine(kAuditGenesis, type, withRun);
  if (fd_ >= 0) {
    if (platform::Error err = WriteFile(draft)) return std::unexpected(err);
  }
  ++written_;
  if (mirror_ && mirror_->QueueAudit(std::move(draft)) != written_) {
    // Someone else queues records to this mirror: its numbers no longer say which are kept.
    return std::unexpected(Fail("the audit trail's records are out of step with this log's"));
  }
  return written_;
}

platform::Error AuditLog::WriteFile(std::string_view draft) {
  FileLockGuard fileLock(fd_);  // another process's append waits for this one, and this one for it
  auto last = LastLine();
  if (!last) return Fail(last.error()->Error());
  std::string line(draft);
  line.replace(kAuditPrevAt, kAuditGenesis.size(), last->prev);
  std::string hash = platform::encoding::Sha256Hex(line);
  line += '\n';
  // A writer that died in the middle of its line (it cannot within one write, but a file may be
  // cut short otherwise) left it unended: this record starts a line of its own, and the broken
  // one stays for verify to name.
  if (!last->whole) line.insert(0, 1, '\n');
  // One write: a reader (or a process killed now) sees the whole record or none of it. A short
  // one (a full disk, a file-size limit) is followed by another for the rest, which says why.
  size_t done = 0;
  int why = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      why = n < 0 ? errno : EIO;
      break;
    }
  }
  if (done < line.size()) {
    // The torn record goes again, so the log ends with a whole record and still verifies; no
    // record follows it from this process.
    if (done > 0) (void)!::ftruncate(fd_, last->size);
    return Fail("cannot append to " + path_ + ": " + std::strerror(why));
  }
  head_ = std::move(hash);
  end_ = last->size + static_cast<off_t>(line.size());
  return nullptr;
}

platform::Error AuditLog::Append(std::string_view type, const std::function<void(json::Writer&)>& members) {
  uint64_t seq;
  {
    std::lock_guard lock(mu_);
    if (closed_) return nullptr;
    auto written = Write(type, members);
    if (!written) return written.error();
    seq = *written;
  }
  // The sync runs without the write lock, so other threads' records keep coming and the next
  // sync takes them all.
  return SyncThrough(seq);
}

void AuditLog::AppendThen(std::string_view type, const std::function<void(json::Writer&)>& members,
                          std::function<void(platform::Error)> then) {
  platform::Error failed;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      failed = nullptr;
    } else if (auto written = Write(type, members)) {
      // Queued under mu_, so the queue is in record order.
      std::lock_guard queue(queueMu_);
      if (!syncer_.joinable()) syncer_ = std::thread([this] { SyncLoop(); });
      waiting_.push_back({*written, std::move(then)});
      queueChanged_.notify_all();
      return;
    } else {
      failed = written.error();
    }
  }
  // Nothing to wait for: what follows the record runs now, after any queued before it, so the
  // `then`s keep their order.
  Drain();
  then(failed);
}

void AuditLog::SyncLoop() {
  std::unique_lock queue(queueMu_);
  for (;;) {
    queueChanged_.wait(queue, [&] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and nothing left
    running_ = true;
    queue.unlock();
    uint64_t upto;
    {
      std::lock_guard writes(mu_);
      upto = written_;
    }
    // What follows a record appended this way waits for the file alone: the mirror keeps the
    // record, in order, with the next one that is waited for (the next intent, the account's or
    // the run's end), so no use case waits a registry round trip for it.
    platform::Error err = SyncFileThrough(upto);
    queue.lock();
    while (!waiting_.empty() && waiting_.front().seq <= upto) {
      Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      queue.unlock();
      next.then(err);
      queue.lock();
    }
    running_ = false;
    queueChanged_.notify_all();
  }
}

void AuditLog::Drain() {
  uint64_t upto;
  {
    std::lock_guard writes(mu_);
    upto = written_;
  }
  std::unique_lock queue(queueMu_);
  queueChanged_.wait(queue, [&] { return !running_ && (waiting_.empty() || waiting_.front().seq > upto); });
}

platform::Error AuditLog::SyncThrough(uint64_t seq) {
  if (platform::Error err = SyncFileThrough(seq)) return err;
  if (!mirror_) return nullptr;
  platform::Error err = mirror_->KeepAuditThrough(seq);
  if (!err) return nullptr;
  std::lock_guard writes(mu_);
  return Fail(err->Error());
}

platform::Error AuditLog::SyncFileThrough(uint64_t seq) {
  std::lock_guard lock(syncMu_);
  if (!syncFailed_.empty()) return platform::NewError(syncFailed_);
  if (synced_ >= seq) return nullptr;  // a sync that started after this record was written covered it
  uint64_t upto;
  {
    std::lock_guard writes(mu_);
    upto = written_;
  }
  // Without a file there is nothing to sync here.
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) {
    syncFailed_ = ErrnoError("cannot sync", path_)->Error();
    std::lock_guard writes(mu_);
    return Fail(syncFailed_);
  }
  synced_ = upto;
  return nullptr;
}

std::string AuditRecordLine(std::string_view prev, std::string_view type,
                            const std::function<void(json::Writer&)>& members) {
  json::Writer w;
  w.BeginObject();
  w.Key("prev"); w.String(prev);
  w.Key("type"); w.String(type);
  members(w);
  w.EndObject();
  return w.Take();
}

std::string AuditLog::Head() const {
  std::lock_guard lock(mu_);
  return failure_.empty() ? head_ : std::string();
}

std::string AuditLog::MirrorHead() const {
  std::lock_guard lock(mu_);
  return failure_.empty() && mirror_ ? mirror_->AuditHead() : std::string();
}

platform::Error AuditLog::Failure() const {
  std::lock_guard lock(mu_);
  return failure_.empty() ? nullptr : platform::NewError(failure_);
}

void AuditLog::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

namespace {

AuditVerdict Bad(size_t records, size_t line, std::string why) {
  AuditVerdict v;
  v.records = records;
  v.line = line;
  v.why = std::move(why);
  return v;
}

}  // namespace

AuditVerdict VerifyAuditLog(std::string_view bytes, std::string_view head) {
  std::string wanted;
  if (!head.empty()) {
    auto digest = platform::encoding::ParseSha256Hex(head);
    if (!digest) return Bad(0, 0, "the head is not 64 hex digits");
    wanted = std::move(*digest);
  }
  AuditVerdict v;
  std::string expected(kAuditGenesis);
  bool headSeen = false;
  size_t headAt = 0;  // the records up to and including the head
  // Intent records still waiting for their outcome, by run, account, inventory and use case.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, size_t> open;
  auto text = [](const json::Value& record, const char* key) {
    const json::Value* v = record.Find(key);
    return v && v->IsString() ? v->Text() : std::string();
  };
  size_t lineNo = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    ++lineNo;
    size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) return Bad(v.records, lineNo, "incomplete: no line break at its end");
    std::string_view line = bytes.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) return Bad(v.records, lineNo, "empty line");
    auto value = json::Parse(line);
    if (!value) return Bad(v.records, lineNo, "not valid JSON: " + value.error()->Error());
    if (!value->IsObject()) return Bad(v.records, lineNo, "not a JSON object");
    const json::Value* prev = value->Find("prev");
    if (!prev || !prev->IsString()) return Bad(v.records, lineNo, "no \"prev\" text");
    if (prev->Text() != expected) {
      return Bad(v.records, lineNo,
              lineNo == 1 ? "\"prev\" of the first line is not 64 zeros"
                          : "chain broken: \"prev\" is not the SHA-256 of line " + std::to_string(lineNo - 1));
    }
    expected = platform::encoding::Sha256Hex(line);
    ++v.records;
    if (!wanted.empty() && expected == wanted) {
      headSeen = true;
      headAt = v.records;
    }
    const std::string type = text(*value, "type");
    if (type == "intent" || type == "migrate") {
      auto key = std::make_tuple(text(*value, "run"), text(*value, "account"), text(*value, "inventory_id"),
                                 text(*value, "usecase_id"));
      if (type == "intent") {
        open[key] = lineNo;
      } else {
        open.erase(key);
      }
    }
  }
  if (!wanted.empty() && !headSeen)
    return Bad(v.records, 0,
            "no record has the head sha256:" + wanted + " (the log was rewritten or is another one)");
  v.ok = true;
  if (!wanted.empty()) v.afterHead = v.records - headAt;
  for (const auto& [key, at] : open)
    v.unfinished.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), at});
  std::sort(v.unfinished.begin(), v.unfinished.end(),
            [](const UnfinishedCall& a, const UnfinishedCall& b) { return a.line < b.line; });
  return v;
}

std::string AuditVerdictText(const AuditVerdict& verdict) {
  if (!verdict.ok) {
    if (verdict.line == 0) return verdict.why;
    return "line " + std::to_string(verdict.line) + ": " + verdict.why;
  }
  std::string text = "ok: " + std::to_string(verdict.records) + " records";
  if (verdict.afterHead) text += "; " + std::to_string(*verdict.afterHead) + " after the given head";
  if (!verdict.unfinished.empty()) {
    const size_t n = verdict.unfinished.size();
    text += "\n" + std::to_string(n) + (n == 1 ? " call" : " calls") + " with no recorded outcome: ";
    for (size_t i = 0; i < n; ++i) {
      const UnfinishedCall& c = verdict.unfinished[i];
      text += (i ? "; " : "") + std::string("use case ") + c.usecaseId + " of inventory " + c.inventoryId +
              ", account " + c.account + " (line " + std::to_string(c.line) + (c.run.empty() ? "" : ", run " + c.run) +
              ")";
    }
  }
  return text;
}

}  // namespace tarnwick::op
