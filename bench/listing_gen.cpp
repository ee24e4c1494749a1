/*
 * Builds the listing as JSON text by plain concatenation, with no JSON writer: an outer loop
 * writes use cases, an inner one their models. Output depends only on the arguments, so equal
 * arguments append equal bytes. Nothing is escaped, since the only varying parts are decimal
 * numbers and fixed words.
 */
#include "listing_gen.h"

namespace tarnwick::bench {

// Appends without clearing out; a count of zero or less gives an empty list, so usecases = 0
// yields {"results":[]}.
void AppendListing(std::string& out, int64_t usecases, int models, int master_every) {
  out += "{\"results\":[";
  std::string n;
  for (int64_t u = 0; u < usecases; ++u) {
    if (u) out += ',';
    n = std::to_string(u);
    // Testing master_every > 0 first keeps zero out of the modulo. With 10, use cases 0, 10 and 20
    // are v2_mastercopy. Inventory ids repeat after 50: use case 53 gets inv-3.
    out += "{\"name\":\"Use case " + n + " for credit risk scoring\",\"usecase_id\":\"5f0c1d2e-uc-" + n +
           "\",\"inventory_id\":\"inv-" + std::to_string(u % 50) + "\",\"data_model\":\"" +
           (master_every > 0 && u % master_every == 0 ? "v2_mastercopy" : "v1") + "\",\"physical_models\":[";
    for (int m = 0; m < models; ++m) {
      if (m) out += ',';
      std::string id = "model-" + n + "-" + std::to_string(m);
      // Models 5, 6 and 7 are the odd ones (deleted, catalog, external), so fewer than 8 models
      // per use case drops some of these variants.
      out += "{\"id\":\"" + id + "\",\"name\":\"Gradient boosted scorer " + id +
             "\",\"description\":\"Scores loan applications for default risk using bureau and application data; retrained monthly.\","
             "\"type\":\"" + (m == 7 ? "external_model" : "model") + "\",\"container_id\":\"c0ffee00-" + id +
             "\",\"container_name\":\"Risk analytics project\",\"container_type\":\"" + (m == 6 ? "catalog" : "project") +
             "\",\"is_deleted\":" + (m == 5 ? "true" : "false") + ",\"master_id\":\"\",\"model_identity_key\":\"mik-" + id +
             "\",\"source_asset_id\":\"src-" + id + "\",\"algorithm\":\"xgboost\","
             "\"version_details\":{\"number\":\"3\",\"comment\":\"quarterly refresh with new features\",\"approach_id\":\"ap-1\"},"
             "\"deployment_space_type\":\"production\",\"deployments\":[{\"id\":\"dep-" + id +
             "\",\"status\":\"ready\",\"name\":\"scoring endpoint\",\"description\":\"online scoring\",\"model_revision_id\":\"rev-9\","
             "\"model_revision_commit_message\":\"promote to production\",\"is_deleted\":false,\"has_alert\":true,"
             "\"alerts\":[\"drift\",\"fairness\"]}],\"tervane_details\":{\"id\":\"tv-" + id +
             "\",\"name\":\"tervane copy\",\"status\":\"synced\",\"sync_time\":\"2025-11-12T21:00:45Z\",\"status_advanced\":false,"
             "\"is_deleted\":false}}";
    }
    out += "]}";
  }
  out += "]}";
}

}  // namespace tarnwick::bench
