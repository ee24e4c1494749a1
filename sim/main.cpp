// tarnwick-sim: the simulated service for rehearsals, demos and end-to-end tests.
// The first line on standard output is the base URL it serves.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/term/console.h"
#include "platform/flags/flags.h"
#include "scenario.h"
#include "sim_server.h"

using namespace tarnwick;

// Two results make the exit status: what Execute returns, and `status`, which the run callback
// sets to 1 when the scenario does not load or the server cannot bind.
int main(int argc, char** argv) {
  platform::flags::Command cmd(
      "tarnwick-sim", "Simulated governance service",
      "Plays the governance service, the catalog asset service, the IAM token service and the\n"
      "platform's authorization endpoint on loopback, from a scenario file (JSON).\n"
      "The first line on standard output is the base URL, e.g. https://127.0.0.1:8443; the side\n"
      "listeners asked for follow on lines of their own (\"http-upgrade: URL\", \"stalled-tls: URL\").\n");
  cmd.AddString("scenario", 'c', "", "Scenario file (JSON); the built-in demo scenario when empty");
  cmd.AddInt("port", 'p', 0, "Port to listen on; 0 picks a free one");
  cmd.AddString("host", 0, "127.0.0.1", "Address to listen on");
  cmd.AddInt("latency-ms", 'l', 0, "Latency added before every answer, in milliseconds");
  cmd.AddString("log", 0, "", "Request log: one JSON object per request");
  cmd.AddString("cert", 0, "", "TLS certificate (PEM); a self-signed one is made when empty");
  cmd.AddString("key", 0, "", "TLS private key (PEM), with --cert");
  cmd.AddString("cert-out", 0, "", "Write the self-signed certificate (PEM) to this file, for a client to trust");
  cmd.AddBool("http-upgrade", 0, false,
              "Also listen for plain http and answer every request with 308 to the https service");
  cmd.AddBool("stalled-tls", 0, false, "Also listen on a port that accepts connections and never answers TLS");
  cmd.AddBool("print-default-scenario", 0, false, "Print the built-in scenario and exit");
  cmd.RequireTogether({"cert", "key"});

  // Declared out here and captured by reference because the callback returns nothing; it must
  // outlive the Execute call below.
  int status = 0;
  cmd.SetRun([&](const platform::flags::Command& c, const std::vector<std::string>&) {
    // Handled before the scenario is loaded, so a --scenario given alongside is not even opened
    // and the status stays 0.
    if (c.GetBool("print-default-scenario").value_or(false)) {
      platform::term::Out(sim::DefaultScenarioText() + "\n");
      return;
    }
    std::string path = c.GetString("scenario").value_or("");
    auto scenario = path.empty() ? sim::ParseScenario(sim::DefaultScenarioText(), "(built-in)")
                                 : sim::LoadScenario(path);
    if (!scenario) {
      platform::term::Err("tarnwick-sim: " + scenario.error()->Error() + "\n");
      status = 1;
      return;
    }
    sim::SimOptions options;
    options.host = c.GetString("host").value_or("127.0.0.1");
    options.port = static_cast<int>(c.GetInt("port").value_or(0));
    options.latency_ms = static_cast<int>(c.GetInt("latency-ms").value_or(0));
    options.log_path = c.GetString("log").value_or("");
    options.cert_path = c.GetString("cert").value_or("");
    options.key_path = c.GetString("key").value_or("");
    options.cert_out = c.GetString("cert-out").value_or("");
    options.http_upgrade = c.GetBool("http-upgrade").value_or(false);
    options.stalled_tls = c.GetBool("stalled-tls").value_or(false);

    // Signals are taken by one thread, which stops the server cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the server and the waiter exist, because a new thread inherits the mask of
    // the thread that creates it. A thread started earlier would leave both signals unblocked, and
    // one delivered there would kill the process by default instead of reaching sigwait.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that hangs up in the middle of an answer would otherwise end the whole process;
    // ignored, the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);

    sim::SimServer server(std::move(*scenario), options);
    // Binding precedes the first output, so a failure prints no base URL, and with port 0 the
    // system has picked the real port before the URL is read.
    if (platform::Error err = server.Bind()) {
      platform::term::Err("tarnwick-sim: " + err->Error() + "\n");
      status = 1;
      return;
    }
    platform::term::Out(server.url() + "\n");
    // The side listeners come after the base URL, which stays the first line.
    if (!server.http_upgrade_url().empty()) platform::term::Out("http-upgrade: " + server.http_upgrade_url() + "\n");
    if (!server.stalled_tls_url().empty()) platform::term::Out("stalled-tls: " + server.stalled_tls_url() + "\n");
    std::thread waiter([&] {
      int sig = 0;
      // A signal that arrived since the mask was set is still pending and is taken here at once,
      // so an early stop request is not lost.
      sigwait(&stop_signals, &sig);
      // Workers may sit on idle keep-alive connections for minutes; the request log is
      // flushed line by line, so nothing is lost by leaving now.
      server.Stop();
      // Skips destructors, atexit handlers and stdio flushing; both signals end with status 0.
      std::_Exit(0);
    });
    waiter.detach();
    server.Serve();
  });
  int parse_status = cmd.Execute(std::vector<std::string>(argv + 1, argv + argc));
  // A non-zero result from Execute wins; with 0 from Execute and a failed bind, the process
  // returns 1.
  return parse_status ? parse_status : status;
}
