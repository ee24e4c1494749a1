#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tarnwick::cmd::Execute(args);
}
