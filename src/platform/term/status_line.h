// A transient status line on the terminal: drawn on standard error, redrawn at most four
// times a second by a thread of its own, cleared before every other line written to the
// terminal and drawn again after it (so those lines stay whole), and cleared at the end.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::platform::term {

class StatusLine {
 public:
  // Gives the text to show; empty shows nothing. Called from the drawing thread.
  using TextSource = std::function<std::string()>;

  // Whether a status line belongs on standard error: it is a terminal and TERM is not "dumb".
  static bool TerminalWanted();

  explicit StatusLine(TextSource source);
  ~StatusLine();  // stops drawing and clears the line
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

 private:
  void Run();
  void DrawLocked();  // with the console lock held (from the hooks)
  void ClearLocked();

  TextSource source_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string text_;  // what is (or should be) on the terminal
  bool shown_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::platform::term
