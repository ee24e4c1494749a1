// The process's working directory switched for a scope: for tests of code that writes relative
// paths (reports/ and its files).
#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::testing {

// Makes `path` the working directory until the object goes away, then the one before again. A
// fixture keeps one after its TempDir, so the folder is left before it is removed.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ~ScopedWorkingDirectory();
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace tarnwick::testing
