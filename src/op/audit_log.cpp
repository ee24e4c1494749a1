#include "op/audit_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/json/value.h"
#include "platform/sha256.h"
#include "platform/utc_time.h"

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

std::string AuditTimeNow() { return platform::UtcTimeText(std::time(nullptr)); }

platform::Result<std::shared_ptr<AuditLog>> AuditLog::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(ErrnoError("cannot open", path));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(platform::NewError("cannot open " + path + ": not a regular file"));
  }
  return std::shared_ptr<AuditLog>(new AuditLog(fd, path));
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
  if (end == 0) return Tail{};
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
    if (nl != std::string_view::npos) return Tail{std::string(body.substr(nl + 1)), whole, true};
    if (start == 0) return Tail{std::string(body), whole, true};
  }
}

platform::Result<uint64_t> AuditLog::Write(std::string_view type,
                                           const std::function<void(json::Writer&)>& members) {
  // Called with mu_ held.
  FileLockGuard fileLock(fd_);  // another process's append waits for this one, and this one for it
  auto last = LastLine();
  if (!last) return std::unexpected(last.error());
  std::string prev = last->any ? platform::Sha256Hex(last->line) : std::string(kAuditGenesis);
  std::string line = AuditRecordLine(prev, type, members);
  std::string hash = platform::Sha256Hex(line);
  line += '\n';
  // A writer that died in the middle of its line (it cannot within one write, but a file may be
  // cut short otherwise) left it unended: this record starts a line of its own, and the broken
  // one stays for verify to name.
  if (last->any && !last->whole) line.insert(0, 1, '\n');
  // One write: a reader (or a process killed now) sees the whole record or none of it.
  ssize_t n;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(line.size())) return std::unexpected(ErrnoError("cannot append to", path_));
  head_ = std::move(hash);
  return ++written_;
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
    platform::Error err = SyncThrough(upto);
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
  std::lock_guard lock(syncMu_);
  if (!syncFailed_.empty()) return platform::NewError(syncFailed_);
  if (synced_ >= seq) return nullptr;  // a sync that started after this record was written covered it
  uint64_t upto;
  {
    std::lock_guard writes(mu_);
    upto = written_;
  }
  if (::fdatasync(fd_) != 0) {
    syncFailed_ = ErrnoError("cannot sync", path_)->Error();
    return platform::NewError(syncFailed_);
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
  return head_;
}

void AuditLog::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

AuditVerdict VerifyAuditLog(std::string_view bytes, std::string_view head) {
  std::string wanted;
  if (!head.empty()) {
    auto digest = platform::ParseSha256Hex(head);
    if (!digest) return {false, 0, 0, "the head is not 64 hex digits"};
    wanted = std::move(*digest);
  }
  AuditVerdict v;
  std::string expected(kAuditGenesis);
  bool headSeen = false;
  size_t lineNo = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    ++lineNo;
    size_t nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) return {false, v.records, lineNo, "incomplete: no line break at its end"};
    std::string_view line = bytes.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) return {false, v.records, lineNo, "empty line"};
    auto value = json::Parse(line);
    if (!value) return {false, v.records, lineNo, "not valid JSON: " + value.error()->Error()};
    if (!value->IsObject()) return {false, v.records, lineNo, "not a JSON object"};
    const json::Value* prev = value->Find("prev");
    if (!prev || !prev->IsString()) return {false, v.records, lineNo, "no \"prev\" text"};
    if (prev->Text() != expected) {
      return {false, v.records, lineNo,
              lineNo == 1 ? "\"prev\" of the first line is not 64 zeros"
                          : "chain broken: \"prev\" is not the SHA-256 of line " + std::to_string(lineNo - 1)};
    }
    expected = platform::Sha256Hex(line);
    if (!wanted.empty() && expected == wanted) headSeen = true;
    ++v.records;
  }
  if (!wanted.empty() && !headSeen)
    return {false, v.records, 0,
            "no record has the head sha256:" + wanted + " (the log was rewritten or is another one)"};
  v.ok = true;
  return v;
}

std::string AuditVerdictText(const AuditVerdict& verdict) {
  if (verdict.ok) return "ok: " + std::to_string(verdict.records) + " records";
  if (verdict.line == 0) return verdict.why;
  return "line " + std::to_string(verdict.line) + ": " + verdict.why;
}

}  // namespace tarnwick::op
