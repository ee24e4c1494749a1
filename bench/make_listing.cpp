// Writes a generated listing answer to a file: make_listing FILE USECASES [MODELS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "listing_gen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_listing FILE USECASES [MODELS [MASTER_EVERY]]\n");
    return 2;
  }
  std::string text;
  tarnwick::bench::AppendListing(text, std::atoll(argv[2]), argc > 3 ? std::atoi(argv[3]) : 8,
                                 argc > 4 ? std::atoi(argv[4]) : 10);
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
  std::fclose(f);
  return 0;
}
