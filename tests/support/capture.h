// Captures what the process writes to standard output and standard error while it lives.
#pragma once

#include <string>

namespace tarnwick::testing {

class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  // Stops capturing (once) and keeps what was written.
  void Stop();
  const std::string& out() { Stop(); return out_; }
  const std::string& err() { Stop(); return err_; }

 private:
  int saved_out_ = -1, saved_err_ = -1;
  std::string out_path_, err_path_;
  std::string out_, err_;
  bool stopped_ = false;
};

}  // namespace tarnwick::testing
