// The plan reader: for any bytes, a plan or an error that says why, never a crash; a plan it
// reads, written again by the writer, reads back equal (and writes the same bytes); and a plan
// built from the input's bytes (its pieces between NUL bytes as ids and names), each use case once,
// reads back equal once written, and is refused with one of its use cases a second time.
#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "op/plan/plan_reader.h"
#include "op/plan/plan_writer.h"
#include "platform/encoding/sha256.h"

namespace {

using namespace tarnwick;
using op::plan::Plan;

[[noreturn]] void Fail(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what.c_str(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// The writer makes every text valid UTF-8 (as the service's encoder does), so only such texts
// can come back byte for byte.
std::string Valid(std::string_view piece) {
  return simdjson::validate_utf8(piece.data(), piece.size()) ? std::string(piece) : std::string();
}

Plan Built(std::string_view bytes) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at <= bytes.size();) {
    size_t cut = bytes.find('\0', at);
    if (cut == std::string_view::npos) cut = bytes.size();
    pieces.push_back(Valid(bytes.substr(at, cut - at)));
    at = cut + 1;
  }
  auto piece = [&](size_t i) { return pieces[i % pieces.size()]; };
  Plan p;
  p.toolVersion = piece(0);
  p.createdAt = "2026-01-02T03:04:05Z";
  p.server = piece(1);
  p.environment = piece(2);
  p.scope = {"account", {piece(3)}, {piece(4), piece(5)}, piece(6), piece(7)};
  // Each use case once, as the tool writes plans (one run per account, its use cases distinct).
  std::set<std::tuple<std::string, std::string, std::string>> seen;
  for (size_t i = 0; i < pieces.size(); i += 3) {
    if (!seen.emplace(piece(i), piece(i + 1), piece(i + 2)).second) continue;
    op::plan::PlanAccount a{piece(i), {}};
    a.usecases.push_back({piece(i + 1), piece(i + 2), piece(i), piece(i + 1), platform::encoding::Sha256Hex(piece(i + 2))});
    p.accounts.push_back(std::move(a));
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto read = op::plan::ParsePlan(bytes);
  if (!read && read.error()->Error().empty()) Fail("an error without a reason", bytes);
  if (read) {
    const std::string written = op::plan::PlanDocument(*read);
    auto back = op::plan::ParsePlan(written);
    if (!back) Fail("a plan read, written again, does not read: " + back.error()->Error(), bytes);
    if (!(*back == *read)) Fail("a plan read, written again, reads back different", bytes);
    if (op::plan::PlanDocument(*back) != written) Fail("a plan written twice gives other bytes", bytes);
  }

  const Plan built = Built(bytes);
  auto back = op::plan::ParsePlan(op::plan::PlanDocument(built));
  if (!back) Fail("a written plan does not read: " + back.error()->Error(), bytes);
  if (!(*back == built)) Fail("a written plan reads back different", bytes);

  // The same plan with one of its use cases once more, in any account entry, is no plan: which
  // entry a run would apply is not for the reader to guess.
  if (!built.accounts.empty()) {
    Plan twice = built;
    const op::plan::PlanAccount& first = built.accounts.front();
    op::plan::PlanUsecase again = first.usecases.front();
    again.fingerprint = platform::encoding::Sha256Hex(std::string(bytes));
    twice.accounts.push_back({first.accountId, {again}});
    auto refused = op::plan::ParsePlan(op::plan::PlanDocument(twice));
    if (refused) Fail("a plan holding a use case twice reads", bytes);
    if (refused.error()->Error().find("appears twice") == std::string::npos)
      Fail("a plan holding a use case twice is refused for another reason: " + refused.error()->Error(), bytes);
  }
  return 0;
}
