/*
 * Points descriptors 1 and 2 at two temporary files, so what bypasses the C++ streams, such as a
 * plain write(), is caught too, until Stop() puts the saved descriptors back and reads the files.
 */
#include "support/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace tarnwick::testing {

namespace {
std::string TempFile() {
  char name[] = "/tmp/tarnwick-capture-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  return name;
}
}  // namespace

CaptureOutput::CaptureOutput() : out_path_(TempFile()), err_path_(TempFile()) {
  saved_out_ = dup(STDOUT_FILENO);
  saved_err_ = dup(STDERR_FILENO);
  int o = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
  int e = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
  dup2(o, STDOUT_FILENO);
  dup2(e, STDERR_FILENO);
  close(o);
  close(e);
}

CaptureOutput::~CaptureOutput() { Stop(); }

void CaptureOutput::Stop() {
  if (stopped_) return;
  // The flag makes a later call, such as the destructor's after out(), return before it touches
  // the closed descriptors.
  stopped_ = true;
  dup2(saved_out_, STDOUT_FILENO);
  dup2(saved_err_, STDERR_FILENO);
  close(saved_out_);
  close(saved_err_);
  out_ = TempDir::Read(out_path_);
  err_ = TempDir::Read(err_path_);
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

}  // namespace tarnwick::testing
