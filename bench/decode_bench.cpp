// Decoding of generated listings: throughput (bytes per second) and the bytes the decoded
// list holds.
#include <benchmark/benchmark.h>

#include "client/models/governance.h"
#include "listing_gen.h"
#include "platform/buffer.h"
#include "platform/json/read.h"

namespace {

using tarnwick::client::models::AllUsecaseMigrationData;

// Heap bytes of a text: its own copy, or nothing when it points into the body.
size_t Held(const tarnwick::platform::Text& s) { return s.owned() ? s.size() : 0; }

// Bytes the decoded list holds beside the body it keeps: the records and every heap block
// they own.
size_t HeldBytes(const AllUsecaseMigrationData& all) {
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

void BM_DecodeListing(benchmark::State& state) {
  std::string text;
  tarnwick::bench::AppendListing(text, state.range(0), 8);
  auto body = std::make_shared<const tarnwick::platform::Buffer>(text);
  size_t held = 0;
  for (auto _ : state) {
    AllUsecaseMigrationData all;
    auto err = tarnwick::platform::json::DecodeShared(body, all);
    if (err) state.SkipWithError(err->Error().c_str());
    held = HeldBytes(all);
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["decoded_MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_DecodeListing)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
