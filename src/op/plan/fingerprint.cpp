/*
 * Turns each model into one line of text, sorts the lines and hashes them together, so two
 * identical models count as two lines.
 */
#include "op/plan/fingerprint.h"

#include <algorithm>
#include <vector>

#include "platform/json/write.h"
#include "platform/encoding/sha256.h"

namespace tarnwick::op::plan {

std::string UsecaseFingerprint(const client::models::UsecaseMigrationData& usecase) {
  std::vector<std::string> tuples;
  tuples.reserve(usecase.PhysicalModels.size());
  for (const auto& model : usecase.PhysicalModels) {
    // A JSON array: quoted fields cannot run into each other, whatever they hold.
    platform::json::Writer w;
    // The fields and their order are part of the hash: changing either makes use cases in plans
    // already written compare as changed.
    w.BeginArray();
    w.String(model.Id.view());
    w.String(model.Type.view());
    w.String(model.ContainerType.view());
    w.Bool(model.IsDeleted);
    w.EndArray();
    tuples.push_back(w.Take());
  }
  std::sort(tuples.begin(), tuples.end());
  std::string joined;
  for (const auto& t : tuples) joined += t + "\n";
  return platform::encoding::Sha256Hex(joined);
}

}  // namespace tarnwick::op::plan
