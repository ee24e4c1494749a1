#include "platform/term/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/term/console.h"

namespace tarnwick::platform::term {
namespace {

// Four redraws a second: smooth enough to read, cheap on a slow remote terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
constexpr std::string_view kClear = "\r\x1b[K";

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A line longer than the terminal would wrap, and "\r" could then no longer clear it.
std::string FitToWidth(std::string text) {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col)
    text.resize(size.ws_col - 1u);
  return text;
}

}  // namespace

bool StatusLine::TerminalWanted() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

StatusLine::StatusLine(TextSource source) : source_(std::move(source)) {
  term::SetStderrHooks({[this] { ClearLocked(); }, [this] { DrawLocked(); },
                           /*around_stdout=*/static_cast<bool>(isatty(STDOUT_FILENO))});
  thread_ = std::thread([this] { Run(); });
}

StatusLine::~StatusLine() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  term::SetStderrHooks({});
  std::lock_guard lock(mu_);
  if (shown_) term::ErrRaw(kClear);
  shown_ = false;
}

void StatusLine::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    lock.unlock();
    std::string text = FitToWidth(source_());
    lock.lock();
    if (text != text_ || (!shown_ && !text.empty())) {
      text_ = std::move(text);
      shown_ = !text_.empty();
      std::string drawn = std::string(kClear) + text_;
      lock.unlock();
      // Written without holding mu_: the hooks take the console lock first, then mu_.
      term::ErrRaw(drawn);
      lock.lock();
    }
    wake_.wait_for(lock, kRedrawEvery, [this] { return stopping_; });
  }
}

void StatusLine::ClearLocked() {
  std::lock_guard lock(mu_);
  if (shown_) WriteStderr(kClear);
}

void StatusLine::DrawLocked() {
  std::lock_guard lock(mu_);
  if (shown_) WriteStderr(std::string(kClear) + text_);
}

}  // namespace tarnwick::platform::term
