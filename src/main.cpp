#include <curl/curl.h>

#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // once, before any thread exists
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarnwick::cmd::Execute(args);
}
