/*
 * Runs a child process to its end and collects its output and exit status. The parent makes the
 * pipes, and on request a pseudo-terminal, before fork(); the child wires them to its standard
 * descriptors, applies the folder and the environment, and calls execv(). The parent closes its
 * copies of the child's ends, calls the start hook, sends the input and then reads both outputs
 * until they close. RunTarnwick() does the same with the tool's path put first.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tarnwick::testing {

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    return {};
  int terminal = -1;
  std::string terminal_name;
  if (options.terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) || unlockpt(terminal)) return {};
    terminal_name = ptsname(terminal);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 200;
    ioctl(terminal, TIOCSWINSZ, &size);
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], STDIN_FILENO);
    if (options.terminal) {
      setsid();
      int slave = open(terminal_name.c_str(), O_RDWR);  // becomes the controlling terminal
      if (slave < 0) _exit(126);
      dup2(slave, STDOUT_FILENO);
      dup2(slave, STDERR_FILENO);
      setenv("TERM", "xterm", 1);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Unsetting comes first, so a name in both lists ends up set.
    for (const auto& name : options.unset_env) unsetenv(name.c_str());
    for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held these write ends, the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (options.terminal) {
    // The pipes stay unused: the terminal replaces the err pipe in the loop below.
    close(err_pipe[0]);
    err_pipe[0] = terminal;
  }
  if (options.on_start) options.on_start(pid);
  // Without this, a child that exits before reading its input would let the write below kill the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t ignored = write(in_pipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  close(in_pipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // With a terminal the out pipe has no writer left after the exec and ends at once, so two holds
  // in both modes.
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        // Reached at end of file and on an error, which is how Linux reports that a terminal's
        // last user has closed it; poll() skips the negative descriptor.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ToolUnderTest() {
  const char* other = std::getenv("TARNWICK_TEST_TOOL");
  return other && *other ? other : TARNWICK_BIN;
}

ProcessResult RunTarnwick(const std::vector<std::string>& args, const ProcessOptions& options) {
  std::vector<std::string> argv{ToolUnderTest()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, options);
}

ProcessOptions ToolOptions(const std::string& cwd, const std::string& sim_url) {
  ProcessOptions o;
  o.cwd = cwd;
  o.env = {{"TARNWICK_IAM_URL", sim_url}};
  o.unset_env = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"};
  return o;
}

}  // namespace tarnwick::testing
