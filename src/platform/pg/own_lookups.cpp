/*
 * Turns the host names and the missing user name of a connection string into extra libpq options.
 * OwnLookups reads the string, fills gaps from the environment and calls LookUpAddresses for each
 * listed host that is neither a socket nor a numeric address. LookUpAddresses opens a c-ares
 * channel for that one call and drives it with poll on the calling thread until OnAddresses has
 * stored the result or the deadline passes. Failures come back as errors worded by LookupError.
 */
#include "platform/pg/own_lookups.h"

#include <arpa/inet.h>
#include <ares.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/identity/identity.h"
#include "platform/pg/connection.h"
#include "platform/pg/registry_url.h"

namespace tarnwick::platform::pg {

namespace {

Error LookupError(const std::string& name, const std::string& why) {
  // libpq's own words for the same failure, so a reader sees one message whichever build ran.
  return std::make_shared<PgError>("", "could not translate host name \"" + name + "\" to address: " + why);
}

// The parsed bytes are dropped; the buffer has the IPv6 size so that either family fits.
bool Numeric(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

struct Answer {
  int status = ARES_ENOTFOUND;
  std::vector<std::string> addresses;
};

// Owns `result` once called, hence the free at the end whatever the status. The texts keep the
// order of the nodes, and the first of any duplicates stays.
void OnAddresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* answer = static_cast<Answer*>(arg);
  answer->status = status;
  if (status == ARES_SUCCESS && result) {
    for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* raw = node->ai_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(node->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(node->ai_addr)->sin6_addr);
      if (!inet_ntop(node->ai_family, raw, text, sizeof text)) continue;
      // /etc/hosts may name an address twice (one line per alias).
      if (std::find(answer->addresses.begin(), answer->addresses.end(), text) == answer->addresses.end())
        answer->addresses.push_back(text);
    }
    // An empty list must not pass as success: OwnLookups would drop the host from its lists
    // without a word.
    if (answer->addresses.empty()) answer->status = ARES_ENODATA;
  }
  if (result) ares_freeaddrinfo(result);
}

}  // namespace

Result<std::vector<std::string>> LookUpAddresses(const std::string& name, int timeoutSeconds,
                                                 const std::string& servers) {
  if (Numeric(name)) return std::vector<std::string>{name};
  static std::once_flag once;
  static int initialised = ARES_SUCCESS;
  // c-ares's library initialisation is not thread-safe, so it runs once; its status is kept, and
  // later callers get the same failure.
  std::call_once(once, [] { initialised = ares_library_init(ARES_LIB_INIT_ALL); });
  if (initialised != ARES_SUCCESS) return std::unexpected(LookupError(name, ares_strerror(initialised)));

  ares_channel raw = nullptr;
  if (int status = ares_init(&raw); status != ARES_SUCCESS) {
    return std::unexpected(LookupError(name, ares_strerror(status)));
  }
  std::unique_ptr<ares_channeldata, void (*)(ares_channel)> channel(raw, &ares_destroy);
  if (!servers.empty()) {
    if (int status = ares_set_servers_ports_csv(channel.get(), servers.c_str()); status != ARES_SUCCESS)
      return std::unexpected(LookupError(name, ares_strerror(status)));
  }

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  Answer answer;
  bool done = false;
  // c-ares hands back a single pointer, so this bundles both. `done` is separate because the
  // starting status, ARES_ENOTFOUND, is also a genuine outcome.
  struct Call {
    Answer* answer;
    bool* done;
  } call{&answer, &done};
  ares_getaddrinfo(channel.get(), name.c_str(), nullptr, &hints,
                   [](void* arg, int status, int timeouts, ares_addrinfo* result) {
                     auto* c = static_cast<Call*>(arg);
                     OnAddresses(c->answer, status, timeouts, result);
                     *c->done = true;
                   },
                   &call);

  // The answer from /etc/hosts comes at once; a DNS answer is waited for, up to the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 10);
  while (!done) {
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel.get(), socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({socks[i], events, 0});
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Must run before returning: the callback writes to `answer` and `done`, which are destroyed
      // before `channel`, so a query left for ares_destroy to end would write to dead locals.
      ares_cancel(channel.get());  // calls back with ARES_ECANCELLED
      return std::unexpected(LookupError(name, "no answer in " + std::to_string(timeoutSeconds) + " s"));
    }
    timeval wait{};
    // 2500 ms left becomes 2 s and 500000 us; ares_timeout then picks the earlier of this and
    // c-ares's own next timeout.
    timeval most{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    timeval* next = ares_timeout(channel.get(), &most, &wait);
    int ms = static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
    int ready = poll(fds.data(), fds.size(), ms);
    // A failed poll, such as one cut short by a signal, is handled like a timeout: the loop goes
    // round and checks the deadline again.
    if (ready <= 0) {
      ares_process_fd(channel.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its timeouts
      continue;
    }
    for (const pollfd& p : fds) {
      // An error or hang-up counts as readable, so that c-ares reads the socket and finds the
      // failure itself.
      ares_process_fd(channel.get(), (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                      (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
  }
  if (answer.status != ARES_SUCCESS) return std::unexpected(LookupError(name, ares_strerror(answer.status)));
  return answer.addresses;
}

// The lists must stay in step, entry by entry. With host "db,/run/postgresql", port "5432,5433"
// and db at A1 and A2, the options are host "db,db,/run/postgresql", hostaddr "A1,A2," and port
// "5432,5432,5433".
Result<std::vector<ConnectOption>> OwnLookups(const std::string& conninfo, int timeoutSeconds) {
  auto target = ReadTarget(conninfo);
  if (!target) return std::vector<ConnectOption>{};  // libpq says the same when it connects
  std::string host = target->host, hostaddr = target->hostaddr, port = target->port, user = target->user;
  auto fromEnv = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : ""); };
  if (host.empty()) host = fromEnv("PGHOST");
  if (hostaddr.empty()) hostaddr = fromEnv("PGHOSTADDR");
  if (port.empty()) port = fromEnv("PGPORT");
  if (user.empty()) user = fromEnv("PGUSER");

  std::vector<ConnectOption> options;
  // A given hostaddr already spares libpq the lookup, and with no host there is no name to
  // resolve.
  if (hostaddr.empty() && !host.empty()) {
    const std::vector<std::string> hosts = CommaList(host);
    const std::vector<std::string> ports = CommaList(port);
    const bool portEach = hosts.size() > 1 && ports.size() == hosts.size();  // else one port for all
    std::string hostList, addressList, portList;
    bool named = false, first = true;
    for (size_t i = 0; i < hosts.size(); ++i) {
      // A socket's entry keeps no address; a numeric one is its own.
      std::vector<std::string> addresses{SocketHost(hosts[i]) ? "" : hosts[i]};
      if (!SocketHost(hosts[i]) && !Numeric(hosts[i])) {
        auto found = LookUpAddresses(hosts[i], timeoutSeconds);
        // One unresolved name fails the whole list, even if other hosts in it were found. The
        // timeout applies to each name separately.
        if (!found) return std::unexpected(found.error());
        addresses = *found;
        named = true;
      }
      for (const std::string& address : addresses) {
        // Goes by `first`, not by an empty `hostList`: in ",db" the first entry is itself empty
        // and still needs its comma.
        const std::string comma = first ? "" : ",";
        first = false;
        hostList += comma + hosts[i];
        addressList += comma + address;
        if (portEach) portList += comma + ports[i];
      }
    }
    // With only sockets and numeric addresses, libpq has nothing to look up and the original
    // settings stand.
    if (named) {
      options.push_back({"host", hostList});
      options.push_back({"hostaddr", addressList});
      if (portEach) options.push_back({"port", portList});
    }
  }
  if (user.empty()) {
    if (std::string name = identity::UserName(geteuid()); !name.empty()) options.push_back({"user", name});
  }
  return options;
}

}  // namespace tarnwick::platform::pg
