/*
 * Runs the simulator as a child process whose standard output is a pipe and whose standard error
 * and request log are files in a temporary directory. The constructor returns once the child has
 * printed its URL line, or with an empty URL if it has not, which ok() reports. Stats and Reload
 * then talk to it over HTTP, while LogEntries reads the log file directly.
 */
#include "support/sim_process.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/wait.h"

namespace tarnwick::testing {

SimProcess::SimProcess(const std::string& scenario_json, std::vector<std::string> extra_args) {
  std::vector<std::string> argv = {TARNWICK_SIM_BIN, "--port", "0", "--log", dir_ / "requests.log"};
  if (!scenario_json.empty()) {
    argv.push_back("--scenario");
    argv.push_back(dir_.Write("scenario.json", scenario_json));
  }
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  int out[2];
  // Close-on-exec keeps both pipe ends out of programs started later; the dup2 copy on standard
  // output does not inherit the flag, so the simulator keeps that one.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::string err_path = dir_ / "stderr.txt";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv fails; _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  // With the parent's write end closed, the child's exit shows up as end of file on the read.
  close(out[1]);
  out_fd_ = out[0];
  // The first line is the URL. A simulator built with sanitizers on a machine busy with other
  // builds can take many seconds to start; one that dies closes the pipe and ends the wait.
  std::string line;
  pollfd p{out_fd_, POLLIN, 0};
  const int wait_ms = static_cast<int>(kPatience.count());
  // The limit applies to each poll, so it starts again with every byte received.
  while (line.find('\n') == std::string::npos && poll(&p, 1, wait_ms) > 0) {
    char c;
    if (read(out_fd_, &c, 1) != 1) break;
    line.push_back(c);
  }
  // A line cut short by a timeout or an early exit leaves the URL empty.
  if (line.ends_with('\n')) url_ = line.substr(0, line.size() - 1);
}

// The pipe is closed only after the child has ended, and the directory member is destroyed after
// this body, so the simulator never loses its files while running.
SimProcess::~SimProcess() {
  Stop();
  if (out_fd_ >= 0) close(out_fd_);
}

int SimProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by SIGTERM itself, signal 15, gives 143. A second Stop finds the pid reset and
  // returns -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SimProcess::stderr_text() const { return TempDir::Read(dir_ / "stderr.txt"); }

platform::json::Value SimProcess::Stats() const {
  std::string body;
  CURL* curl = curl_easy_init();
  std::string url = url_ + "/__sim/stats";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // An empty proxy string makes libcurl ignore proxy variables in the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // A failed transfer leaves text that does not parse, and the caller gets a default value.
  return platform::json::Parse(body).value_or(platform::json::Value());
}

bool SimProcess::Reload(const std::string& scenario_json) {
  CURL* curl = curl_easy_init();
  std::string url = url_ + "/__sim/scenario";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, scenario_json.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(scenario_json.size()));
  // Discards the reply, which libcurl would otherwise print to standard output.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status == 200;
}

int64_t SimProcess::Requests(const std::string& route) const {
  auto stats = Stats();
  const auto* routes = stats.Find("requests_by_route");
  const auto* n = routes ? routes->Find(route) : nullptr;
  // A route missing from the stats counts as 0.
  return n ? std::stoll(n->Text()) : 0;
}

std::vector<platform::json::Value> SimProcess::LogEntries() const {
  std::vector<platform::json::Value> entries;
  std::ifstream in(dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line))
    if (auto v = platform::json::Parse(line)) entries.push_back(*v);
  return entries;
}

}  // namespace tarnwick::testing
