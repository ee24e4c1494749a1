// The audit log's verify: for any bytes, a verdict (ok with the number of lines, or a reason that
// names a line of the input), never a crash; and a log made of records built as the writer builds
// them, with the input's bytes as their texts, always verifies, and its last record's hash is
// accepted as the head.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "op/audit_log.h"
#include "platform/encoding/sha256.h"

namespace {

using namespace tarnwick;

[[noreturn]] void Fail(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what.c_str(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

size_t LineCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n + (!text.empty() && !text.ends_with('\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Any bytes: ok, counting every line; or a reason naming a line that exists.
  op::AuditVerdict v = op::VerifyAuditLog(bytes);
  if (v.ok && v.records != LineCount(bytes)) Fail("ok with " + std::to_string(v.records) + " records", bytes);
  if (!v.ok && (v.line == 0 || v.line > LineCount(bytes) || v.why.empty()))
    Fail("a failure that names no line of the input: " + op::AuditVerdictText(v), bytes);
  // The same bytes with a head: never a crash, and never ok where the chain alone failed.
  op::AuditVerdict headed = op::VerifyAuditLog(bytes, bytes.substr(0, 71));
  if (headed.ok && !v.ok) Fail("ok with a head, not without", bytes);

  // A log built as the writer builds it, one record per piece of the input (cut at NUL bytes).
  std::string log;
  std::string prev(op::kAuditGenesis);
  size_t records = 0;
  for (size_t at = 0; at <= bytes.size(); ++records) {
    size_t cut = bytes.find('\0', at);
    if (cut == std::string_view::npos) cut = bytes.size();
    const std::string_view piece = bytes.substr(at, cut - at);
    std::string line = op::AuditRecordLine(prev, piece, [&](platform::json::Writer& w) {
      w.Key("name");
      w.String(piece);
      w.Key("n");
      w.Int(static_cast<int64_t>(records));
    });
    prev = platform::encoding::Sha256Hex(line);
    log += line + "\n";
    at = cut + 1;
  }
  op::AuditVerdict built = op::VerifyAuditLog(log, "sha256:" + prev);
  if (!built.ok || built.records != records)
    Fail("a written log does not verify: " + op::AuditVerdictText(built), bytes);
  return 0;
}
