// The audit log (--audit-log): JSON Lines appended to one file, one record per event of a run
// (its start, each migrate request before it goes out, each migrate call once its outcome is
// known, each account's end, the run's end). Every record of a run names the run (a random id)
// and its process, so the runs sharing a log can be told apart.
// Every record holds "prev", the SHA-256 of the previous line's bytes (64 zeros for the first
// line of a file), so an edited, removed or reordered line breaks the chain. A record is one
// write call and is on disk (fdatasync) before Append returns, so whatever the caller records
// afterwards (a state-file row) never gets ahead of the log. Processes sharing a log take its
// kernel lock (flock) around each append, so their records interleave whole and chained.
// The threads of one run share their syncs (group commit): the records written while one
// fdatasync runs are all made durable by the next. A migrate call's record is appended with
// AppendThen, which does not wait: the log's sync thread runs what must follow the record (the
// call's state-file row) once the record is on disk, so a run's calls never wait on the disk.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/json/write.h"

namespace tarnwick::op {

// The "prev" of the first line of a log.
inline constexpr std::string_view kAuditGenesis = "0000000000000000000000000000000000000000000000000000000000000000";

// Who appends: every record carries them ("run", "pid") right after its type. An empty id
// writes neither (a log opened to append records of no run).
struct AuditRun {
  std::string id;
  int64_t pid = 0;
};

// A new run id: 16 random hex digits.
std::string NewAuditRunId();

// A second place every record goes (the shared registry): it chains the records in an order of
// its own, across every process that writes to it. Taking a record is quick; keeping it may
// take a round trip, which records queued meanwhile share.
class AuditMirror {
 public:
  virtual ~AuditMirror() = default;
  // Takes one record, in the order of calls, and returns its number: 1 for the first, then 2, ...
  // The log queues every record it writes, so the numbers are the log's own. `draft` is the
  // record's line with 64 zeros for its "prev", which the mirror fills as it chains it.
  virtual uint64_t QueueAudit(std::string draft) = 0;
  // Returns once record `number`, and every one before it, is kept; or with the first failure.
  virtual platform::Error KeepAuditThrough(uint64_t number) = 0;
  // The hash of the last record kept; empty before the first.
  virtual std::string AuditHead() const = 0;
};

// Fail closed: once a record could not be written whole and synced, the log takes no more
// (a torn record is cut off again, so the file still ends with a whole one), every later append
// fails with the first failure, and Failure() says why. Whoever keeps evidence in it must then
// start nothing more that needs a record.
class AuditLog {
 public:
  // Opens (creating, mode 0644) `path` for appending; an error names the path. A log whose last
  // line is not a whole record chained onto the one before it is refused, never appended to: a
  // record after it could never be verified.
  static platform::Result<std::shared_ptr<AuditLog>> Open(const std::string& path, AuditRun run = {});
  // Every record also goes to `mirror` (queued after the file's write, under the same lock, so
  // both keep this process's order; kept after the file's sync, before the append returns); an
  // empty `path` keeps the records in the mirror alone. A record the mirror cannot keep fails
  // the log as a write that fails does.
  static platform::Result<std::shared_ptr<AuditLog>> Open(const std::string& path, AuditRun run,
                                                          std::shared_ptr<AuditMirror> mirror);
  ~AuditLog();
  // The run whose records this process writes.
  const AuditRun& run() const { return run_; }
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Appends one record: {"prev":...,"type":type, then what `members` writes (keys and values)}.
  // Safe from any thread. Once Close was called nothing more is appended (a run's end record
  // stays its last one).
  platform::Error Append(std::string_view type, const std::function<void(platform::json::Writer&)>& members);
  // Appends one record as Append does but returns at once; `then` runs on the log's sync thread
  // once the record is on disk, with the error if writing or syncing it failed. The mirror keeps
  // the record with the next one an Append waits for. The `then`s run
  // one at a time, in the order of their records, and must not append to this log.
  void AppendThen(std::string_view type, const std::function<void(platform::json::Writer&)>& members,
                  std::function<void(platform::Error)> then);
  // Returns once the `then` of every record appended before this call has run.
  void Drain();
  // The SHA-256 of the last record this process appended; empty before the first, and once the
  // log has failed (no head is presented for a log that lacks records).
  std::string Head() const;
  // The same for the mirror's chain; empty without a mirror.
  std::string MirrorHead() const;
  // Why the log takes no more records; null while it takes them.
  platform::Error Failure() const;
  const std::string& path() const { return path_; }
  // No record after this one is appended.
  void Close();

 private:
  AuditLog(int fd, std::string path, AuditRun run) : fd_(fd), path_(std::move(path)), run_(std::move(run)) {}
  // Marks the log failed with `why` (the first failure stays); returns it as an error. Called
  // with mu_ held.
  platform::Error Fail(std::string why);
  // Writes one record (no sync); its number, or the error.
  platform::Result<uint64_t> Write(std::string_view type, const std::function<void(platform::json::Writer&)>& members);
  // The file's part of Write: the record (`draft`, its "prev" zeros) chained onto the file's last
  // line, in one write.
  platform::Error WriteFile(std::string_view draft);
  void SyncLoop();
  struct Tail {
    std::string prev;    // the "prev" of a record after it: the last line's hash, or 64 zeros
    bool whole = true;   // the file is empty or ends with a line break
    off_t size = 0;      // the file's length
  };
  // The file's end as the next record needs it. When the file is as long as this process's last
  // record left it, that record is the last line and its hash is known: nothing is read.
  platform::Result<Tail> LastLine() const;
  // Returns once the record numbered `seq` (and every one before it) is on disk, and kept by the
  // mirror.
  platform::Error SyncThrough(uint64_t seq);
  platform::Error SyncFileThrough(uint64_t seq);

  int fd_ = -1;
  std::string path_;
  AuditRun run_;
  std::shared_ptr<AuditMirror> mirror_;
  mutable std::mutex mu_;  // the writes of this process, one at a time; guards head_, closed_, written_, failure_
  std::string head_;
  off_t end_ = -1;  // the file's length after this process's last record; -1 before the first
  std::string failure_;  // why no more records are taken; empty while they are
  bool closed_ = false;
  uint64_t written_ = 0;   // records written by this process, numbered from 1
  std::mutex syncMu_;      // one fdatasync at a time; guards synced_ and syncFailed_
  uint64_t synced_ = 0;    // every record up to this number is on disk
  // A failed sync is not retried: after one, the kernel may report a later sync as clean even
  // though the pages it dropped never reached the disk, so every record from then on fails.
  std::string syncFailed_;

  // What waits for a sync: the `then` of AppendThen, by record number.
  struct Waiting {
    uint64_t seq;
    std::function<void(platform::Error)> then;
  };
  std::mutex queueMu_;  // guards the members below; taken after mu_, never before it
  std::condition_variable queueChanged_;
  std::deque<Waiting> waiting_;  // in record order
  bool running_ = false;          // the sync thread is running a `then`
  bool stopping_ = false;
  std::thread syncer_;            // started with the first AppendThen
};

// Where a record's line holds its "prev" (after {"prev":"), 64 hex digits long.
inline constexpr size_t kAuditPrevAt = 9;

// One record as its line's bytes, without the line break: {"prev":prev,"type":type, then what
// `members` writes}. What Append writes; a pure function, for tests.
std::string AuditRecordLine(std::string_view prev, std::string_view type,
                            const std::function<void(platform::json::Writer&)>& members);

// A migrate request whose intent record has no outcome record after it: a call that may have
// changed the service, though the log does not say how it ended (the run was killed, say).
struct UnfinishedCall {
  std::string run;
  std::string account;
  std::string inventoryId;
  std::string usecaseId;
  size_t line = 0;  // of its last intent record
};

// What checking a log's bytes found: `ok`, with the number of records; or the first bad line
// (`line`, from 1; 0 when the fault is of no single line) and why. An intact chain may still
// hold calls with no recorded outcome, which do not break it.
struct AuditVerdict {
  bool ok = false;
  size_t records = 0;
  size_t line = 0;
  std::string why;
  std::optional<size_t> afterHead;  // with a head: the records after it
  std::vector<UnfinishedCall> unfinished;
};

// Checks every line: a JSON object whose "prev" is the SHA-256 hex of the previous line's bytes
// (64 zeros for the first line), the last line ended by a line break. `head`, when not empty (hex,
// with or without "sha256:"), must be the hash of one of the records. A pure function of its input.
AuditVerdict VerifyAuditLog(std::string_view bytes, std::string_view head = {});
// "ok: N records" (with a head: "; M after the given head"), or "line N: why" / "why"; then, for
// calls with no recorded outcome, a second line "N calls with no recorded outcome: ...".
std::string AuditVerdictText(const AuditVerdict& verdict);

// The UTC time as "2026-01-02T03:04:05Z".
std::string AuditTimeNow();

}  // namespace tarnwick::op
