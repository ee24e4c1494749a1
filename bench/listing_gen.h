// Generated use-case listings for the benchmarks: realistic field sizes, about 1.2 KiB per
// model, so that 100,000 use cases of 8 models make a body of about 1 GB.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::bench {

// Appends the listing answer ({"results":[...]}) for `usecases` use cases of `models` each;
// every `master_every`-th use case is already a master copy (0: none).
void AppendListing(std::string& out, int64_t usecases, int models, int master_every = 10);

}  // namespace tarnwick::bench
