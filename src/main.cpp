#include <curl/curl.h>
#include <malloc.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  // Heaps grow in steps of 64 MiB of address space instead of a page or so at a time: a large
  // listing is decoded into millions of small blocks on several threads, and every growth
  // step is a system call.
  mallopt(M_TOP_PAD, 64 << 20);
  // A file-size limit ends a write with EFBIG instead of killing the process: the writer of the
  // audit log or a report then says what failed, and stops what needed the record.
  signal(SIGXFSZ, SIG_IGN);
  tarnwick::cmd::installInterruptHandling();  // before any thread exists: they inherit the mask
  curl_global_init(CURL_GLOBAL_DEFAULT);       // once, before any other thread exists
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tarnwick::cmd::Execute(args);
  // Leave without running static destructors or library clean-up: a background token refresh
  // may still be running, and every line was already written straight to its descriptor.
  std::_Exit(status);
}
