// Decoding of generated listings: throughput (bytes per second) and the bytes the decoded
// list holds; and the outline walker alone, which finds the listing's elements while it
// downloads (given the whole text at once, or in pieces as they arrive).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "client/models/governance.h"
#include "listing_gen.h"
#include "platform/memory/buffer.h"
#include "platform/json/outline.h"
#include "platform/json/read.h"
#include "platform/json/stream_decoder.h"

namespace {

using tarnwick::client::models::AllUsecaseMigrationData;
using tarnwick::client::models::AllUsecaseMigrationDetails;

// Heap bytes of a text: its own copy, or nothing when it points into the body.
size_t Held(const tarnwick::platform::Text& s) { return s.owned() ? s.size() : 0; }

// Bytes the decoded list holds beside the body it keeps: the records and every heap block
// they own.
// Heap bytes of one owned text as the allocator counts them: at least its smallest block.
size_t Block(const tarnwick::platform::Text& s) { return s.owned() ? std::max<size_t>(32, (s.size() + 8 + 15) / 16 * 16) : 0; }

// The compact records the tool keeps: every text owned.
size_t HeldBytes(const AllUsecaseMigrationData& all) {
  size_t bytes = all.Results.capacity() * sizeof(all.Results[0]);
  for (const auto& u : all.Results) {
    bytes += Block(u.Name) + Block(u.Id) + Block(u.InventoryId) + Block(u.DataModel);
    bytes += u.PhysicalModels.capacity() * sizeof(u.PhysicalModels[0]);
    for (const auto& m : u.PhysicalModels) bytes += Block(m.Id) + Block(m.Type) + Block(m.ContainerType);
  }
  return bytes;
}

// The full records, whose texts point into the body they keep.
size_t HeldBytes(const AllUsecaseMigrationDetails& all) {
  size_t bytes = all.Results.capacity() * sizeof(all.Results[0]);
  for (const auto& u : all.Results) {
    bytes += Held(u.Name) + Held(u.Id) + Held(u.InventoryId) + Held(u.DataModel);
    bytes += u.PhysicalModels.capacity() * sizeof(u.PhysicalModels[0]);
    for (const auto& m : u.PhysicalModels) {
      for (const tarnwick::platform::Text* s : {&m.Id, &m.Name, &m.Description, &m.Type, &m.ContainerId, &m.ContainerName,
                                   &m.ContainerType, &m.MasterId, &m.ModelIdentityKey, &m.SourceAssetId, &m.Algorithm,
                                   &m.DeploymentSpaceType})
        bytes += Held(*s);
      bytes += m.Deployments.capacity() * sizeof(m.Deployments[0]);
      for (const auto& d : m.Deployments) {
        for (const tarnwick::platform::Text* s : {&d.Id, &d.Status, &d.Name, &d.Description, &d.ModelRevisionId,
                                     &d.ModelRevisionCommitMessage})
          bytes += Held(*s);
        bytes += d.Alerts.capacity() * sizeof(tarnwick::platform::Text);
        for (const auto& a : d.Alerts) bytes += Held(a);
      }
    }
  }
  return bytes;
}

// R: the compact records the tool decodes a listing into, or the full ones.
template <class R>
void BM_DecodeListing(benchmark::State& state) {
  std::string text;
  tarnwick::bench::AppendListing(text, state.range(0), 8);
  auto body = std::make_shared<const tarnwick::platform::memory::Buffer>(text);
  size_t held = 0;
  for (auto _ : state) {
    R all;
    auto err = tarnwick::platform::json::DecodeShared(body, all);
    if (err) state.SkipWithError(err->Error().c_str());
    held = HeldBytes(all);
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["decoded_MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_DecodeListing<AllUsecaseMigrationData>)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeListing<AllUsecaseMigrationDetails>)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The compact listing of range(0) use cases decoded as the tool decodes a large one while it
// downloads: fed in 64 KiB pieces, elements decoded ahead on the worker threads into the
// arena, bytes let go behind them. Process CPU time, so the workers count; no network, so the
// figure moves with the decoding alone.
void BM_DecodeArriving(benchmark::State& state) {
  std::string text;
  tarnwick::bench::AppendListing(text, state.range(0), 8);
  constexpr size_t kPiece = 64 << 10;
  for (auto _ : state) {
    tarnwick::platform::json::StreamingDecode<AllUsecaseMigrationData> decoder;
    decoder.Restart(text.size());
    for (size_t at = 0; at < text.size(); at += kPiece)
      if (!decoder.Append(std::string_view(text).substr(at, kPiece)))
        state.SkipWithError("not held");
    AllUsecaseMigrationData all;
    if (auto err = decoder.Finish(all)) state.SkipWithError(err->Error().c_str());
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_DecodeArriving)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);

// The walk over a listing of 100000 use cases with range(1) models each (8: elements of about
// 8 KB, 0: of a few hundred bytes, where the cost per element shows most): with range(0) = 0
// the whole text at once, else in pieces of that many KiB, as the stream decoder feeds it
// while the body arrives.
void BM_OutlineWalk(benchmark::State& state) {
  namespace detail = tarnwick::platform::json::detail;
  std::string text;
  tarnwick::bench::AppendListing(text, 100000, static_cast<int>(state.range(1)));
  const auto& table = static_cast<const detail::RecordCodec&>(detail::CodecOf<AllUsecaseMigrationData>()).Table();
  const size_t piece = static_cast<size_t>(state.range(0)) << 10;
  size_t elements = 0;
  for (auto _ : state) {
    detail::OutlineWalker walker(table, /*check_depth=*/piece != 0);
    if (piece) {
      for (size_t at = piece; at < text.size(); at += piece)
        if (walker.Walk(text.data(), at, /*complete=*/false) == detail::OutlineWalker::Step::Invalid) break;
    }
    if (walker.Walk(text.data(), text.size(), /*complete=*/true) != detail::OutlineWalker::Step::Done)
      state.SkipWithError("the walk failed");
    elements = 0;
    for (const auto& member : walker.outline().members) elements += member.elements.size();
    benchmark::DoNotOptimize(walker.outline());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_OutlineWalk)
    ->ArgsProduct({{0, 64}, {0, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
