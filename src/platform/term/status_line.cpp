#include "platform/term/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/term/console.h"

namespace tarnwick::platform::term {
namespace {

// Four redraws a second: smooth enough to read, cheap on a slow remote terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

// Clears `lines` lines drawn last (the cursor at the end of the last one) and leaves the cursor
// at the start of the first.
std::string ClearSequence(size_t lines) {
  std::string clear = lines == 0 ? "" : "\r\x1b[K";
  for (size_t i = 1; i < lines; ++i) clear += "\x1b[1A\r\x1b[K";
  return clear;
}

size_t LineCount(const std::string& text) {
  return text.empty() ? 0 : 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A line longer than the terminal would wrap, and "\r" could then no longer clear it; more
// lines than the terminal has could not be cleared either.
std::string FitToWidth(const std::string& text) {
  winsize size{};
  bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0;
  size_t max_lines = known && size.ws_row > 1 ? size.ws_row - 1u : 50;
  std::string fitted;
  size_t start = 0, lines = 0;
  while (start <= text.size() && lines < max_lines) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (known && size.ws_col > 1 && line.size() >= size.ws_col) line.resize(size.ws_col - 1u);
    fitted += (lines++ ? "\n" : "") + line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fitted;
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
  if (shown_) term::ErrRaw(ClearSequence(LineCount(text_)));
  shown_ = false;
}

void StatusLine::Run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    lock.unlock();
    std::string text = FitToWidth(source_());
    lock.lock();
    if (text != text_ || (!shown_ && !text.empty())) {
      std::string drawn = ClearSequence(shown_ ? std::max<size_t>(LineCount(text_), 1) : 1) + text;
      text_ = std::move(text);
      shown_ = !text_.empty();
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
  if (shown_) WriteStderr(ClearSequence(LineCount(text_)));
}

void StatusLine::DrawLocked() {
  std::lock_guard lock(mu_);
  if (shown_) WriteStderr(ClearSequence(1) + text_);
}

}  // namespace tarnwick::platform::term
