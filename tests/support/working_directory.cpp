#include "support/working_directory.h"

namespace tarnwick::testing {

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ignored;  // a destructor does not throw; the folder before is still there
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace tarnwick::testing
