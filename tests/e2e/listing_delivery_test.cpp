// The tool against a listing that arrives in many small pieces, that is dropped before any
// answer, or that breaks off in the middle of its body. The listing's texts hold commas,
// quotes, backslashes, \u escapes (a surrogate pair among them), raw UTF-8 and control
// characters, and its skipped fields numbers and literals of every form, so that a piece
// boundary or a cut falls through each kind of token.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/basic_authenticator.h"
#include "support/e2e.h"
#include "support/text.h"

// Its own namespace: the end-to-end files are compiled together in unity builds.
namespace tarnwick::listing_delivery_e2e {
namespace {

using testing::Has;
using testing::kListingRoute;
using testing::ProcessResult;
using testing::SimInventory;
using testing::SimProcess;
using testing::SimScenario;
using testing::SimUseCase;
using testing::TempDir;

const std::string kAccount = "d7d7d7d7d7d7d7d7d7d7d7d7d7d7d7d7";

// Use-case names as the contents of JSON strings, each a different way for a cut to tear a text.
const char* const kNames[] = {
    R"(Loan, \"risk\" \\ weekly)",
    R"(Caf\u00e9 \u00fcber na\u00efve)",
    R"(Smile \ud83d\ude00, \u4e2d\u6587)",
    "Straße, raw: ü 中文 😀",
    R"(tab\there\nnewline \/ slash)",
    R"(ends in a backslash \\)",
    R"(\"quoted\", \"twice\")",
    R"(ctrl \u0001 and \u001f)",
};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

std::string Name(int i) { return kNames[i % kNameCount] + std::string(" #") + std::to_string(i); }
std::string Inventory(int i) { return i % 3 == 2 ? "inv-b" : "inv-a"; }
std::string DataModel(int i) { return i % 5 == 4 ? "v2_mastercopy" : "v1"; }

// Use case i for a scenario; the simulator writes the listing from it.
SimUseCase ScenarioUsecase(int i) {
  std::string n = std::to_string(i);
  return {.id = "u" + n,
          .name = Name(i),
          .data_model = DataModel(i),
          .models = {{.id = "m" + n, .name = Name(i + 1)},
                     {.id = "s" + n, .type = "model_stub"},
                     {.id = "d" + n, .is_deleted = i % 2 == 1}}};
}

// How the account's listing is served: from the scenario's use cases, or as a file; and how it
// is delivered (the account's further members).
struct Listing {
  std::vector<SimInventory> inventories = {};
  std::string file = {};
  std::string delivery = {};  // "listing_piece_bytes":13,...
};

// A generated listing of `count` use cases in two inventories.
Listing GeneratedListing(int count) {
  Listing listing{.inventories = {{.id = "inv-a"}, {.id = "inv-b"}}};
  for (int i = 0; i < count; ++i)
    listing.inventories[Inventory(i) == "inv-a" ? 0 : 1].usecases.push_back(ScenarioUsecase(i));
  return listing;
}

// Model k of use case i as the service writes it, with the fields the tool skips: a
// `description` of `filler`, numbers of every form, literals, nesting.
std::string ListingModel(int i, int k, const std::string& filler) {
  static const char* const kTypes[] = {"model", "model_stub", "external_model", "model"};
  std::string id = "m" + std::to_string(i) + "-" + std::to_string(k);
  return R"({"id":")" + id + R"(","name":")" + Name(i + k) + R"(","description":")" + filler +
         R"(","type":")" + kTypes[k % 4] + R"(","container_id":"c-)" + id + R"(","container_name":")" + Name(k) +
         R"(","container_type":")" + (k % 5 == 3 ? "catalog" : "project") + R"(","is_deleted":)" +
         (k % 6 == 5 ? "true" : "false") +
         R"(,"version_details":{"number":"1","rank":12345678901234,"ratio":0.5E+2,"drift":-12.5e-3},)"
         R"("deployments":[],"tags":[true,false,null,-0,7]})";
}

// A listing answer as the service writes it, `count` use cases of `models` models each.
std::string ListingText(int count, int models, const std::string& filler) {
  std::string text = R"({"results":[)";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + R"({"name":")" + Name(i) + R"(","usecase_id":"u)" + std::to_string(i) +
            R"(","inventory_id":")" + Inventory(i) + R"(","data_model":")" + DataModel(i) +
            R"(","created_ms":1700000000123,"score":-0.25,"owner":null,"physical_models":[)";
    for (int k = 0; k < models; ++k) text += (k ? "," : "") + ListingModel(i, k, filler);
    text += "]}";
  }
  return text + R"(],"next":null,"total":)" + std::to_string(count) + "}";
}

// About `bytes` of description full of escapes.
std::string Filler(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += R"(d\u00e9j\u00e0 vu, \"x\" \\ path\/to \ud83d\ude00 ünï )";
  return out;
}

SimScenario Scenario(const Listing& listing) {
  return {.api_keys = {"key"},
          .basic = {{"cid", "sec"}},
          .accounts = {{.id = kAccount,
                        .listing_file = listing.file,
                        .more = listing.delivery,
                        .inventories = listing.inventories}}};
}

// The listing served from a file, and delivered so.
Listing FromFile(const std::string& path, const std::string& delivery = "") {
  return {.file = path, .delivery = delivery};
}
// The same listing, delivered so.
Listing Delivered(Listing listing, const std::string& delivery) {
  listing.delivery = delivery;
  return listing;
}

struct DryRun {
  ProcessResult r;
  int state_files = 0;
  std::string state;    // the state file, when there is one
  std::string summary;  // the SUMMARY:: line without its time, the state file's stamp masked
};

// Standard output without the executor's attempt lines: the dry run's totals.
std::string Totals(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    size_t end = nl == std::string::npos ? out.size() : nl + 1;
    if (out.compare(start, 8, "Attempt ") != 0) kept += out.substr(start, end - start);
    start = end;
  }
  return kept;
}

// The lines of standard error from the listing request on, without their times.
std::vector<std::string> LinesFromListing(const std::string& err) {
  std::vector<std::string> lines;
  size_t start = err.find("fetching all usecases");
  if (start == std::string::npos) return lines;
  start = err.find('\n', start) + 1;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    std::string line = err.substr(start, nl - start);
    RE2::Replace(&line, R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )", "");
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

class ListingDeliveryE2E : public testing::ToolTest {
 protected:
  // A dry run of the account in a folder of its own, one use case at a time so that the state
  // file's rows keep the listing's order.
  DryRun Run(const SimProcess& sim) {
    TempDir run;
    testing::ProcessOptions o;
    o.cwd = run.path();
    DryRun d;
    d.r = ToolTest::Run(sim, {"-a", kAccount, "-z", "1"}, o);
    for (const auto& path : testing::AccountReports(run.path(), kAccount).StateFiles()) {
      ++d.state_files;
      d.state = TempDir::Read(path);
    }
    if (size_t at = d.r.err.find("SUMMARY::"); at != std::string::npos) {
      d.summary = d.r.err.substr(at, d.r.err.find('\n', at) - at);
      RE2::GlobalReplace(&d.summary, R"(\d{14}\.csv)", "<stamp>.csv");
    }
    return d;
  }
  // The same account's listing served whole: what every delivery must come to.
  DryRun Reference(const Listing& listing) {
    SimProcess sim(Scenario(listing));
    EXPECT_TRUE(sim.ok()) << sim.stderr_text();
    DryRun d = Run(sim);
    EXPECT_EQ(d.r.status, 0) << d.r.out << d.r.err;
    EXPECT_EQ(d.state_files, 1);
    EXPECT_FALSE(d.summary.empty()) << d.r.err;
    return d;
  }
  std::string ListingFile(const std::string& text) { return dir.Write("listing.json", text); }
};

// A listing in writes of odd, varying sizes reads as the same listing served whole: the same
// totals, the same SUMMARY:: line, the same state file, row for row. Answers of 8 MiB and more
// are decoded differently, hence the large case.
TEST_F(ListingDeliveryE2E, ListingInOddPiecesReadsAsTheWholeListing) {
  struct Case {
    const char* label;
    bool from_file;  // a listing_file, else generated from the scenario's use cases
    int usecases;
    int models;
    size_t filler;
    int piece_bytes;
  } cases[] = {
      {"generated, pieces of up to 13 bytes", false, 300, 0, 0, 13},
      {"listing file, pieces of up to 13 bytes", true, 300, 2, 40, 13},
      {"listing file, a write per byte", true, 40, 2, 40, 1},
      {"listing file above 8 MiB, pieces of up to 4096 bytes", true, 900, 8, 1100, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Listing listing;
    if (c.from_file) {
      std::string text = ListingText(c.usecases, c.models, Filler(c.filler));
      if (c.piece_bytes == 4096) {
        ASSERT_GT(text.size(), size_t{9} << 20);
        ASSERT_LT(text.size(), size_t{12} << 20);
      }
      listing = FromFile(ListingFile(text));
    } else {
      listing = GeneratedListing(c.usecases);
    }
    DryRun whole = Reference(listing);
    EXPECT_TRUE(Has(whole.summary, "SUMMARY::account " + kAccount + ": " + std::to_string(c.usecases) + " use case(s)"))
        << whole.summary;

    SimProcess sim(
        Scenario(Delivered(listing, R"("listing_piece_bytes":)" + std::to_string(c.piece_bytes))));
    ASSERT_TRUE(sim.ok()) << sim.stderr_text();
    DryRun pieces = Run(sim);
    EXPECT_EQ(pieces.r.status, 0) << pieces.r.out << pieces.r.err;
    EXPECT_EQ(pieces.r.out, whole.r.out);
    EXPECT_EQ(pieces.summary, whole.summary);
    EXPECT_EQ(pieces.state_files, 1);
    EXPECT_EQ(pieces.state, whole.state);
    EXPECT_EQ(sim.Requests(kListingRoute), 1);

    if (c.filler > 40) {
      // A large answer is decoded while it arrives, served whole or in pieces alike: the
      // reference that settles it is the same listing with short descriptions (which no report
      // shows), small enough to be decoded only once it is whole.
      std::string small = ListingText(c.usecases, c.models, Filler(40));
      ASSERT_LT(small.size(), size_t{8} << 20);
      DryRun settled = Reference(FromFile(dir.Write("small.json", small)));
      EXPECT_EQ(whole.r.out, settled.r.out);
      EXPECT_EQ(whole.summary, settled.summary);
      EXPECT_EQ(whole.state, settled.state);
    }
  }
}

// A listing request whose connection closes before any answer. The listing goes out on the
// connection the prechecks used, and the transport never sends it again by itself: every drop
// is an attempt that the executor reports and retries after its pause, and the service sees one
// listing request per attempt. Either way the dry run comes out exact.
TEST_F(ListingDeliveryE2E, DroppedListingIsRetriedAndTheDryRunIsExact) {
  const std::string file = ListingFile(ListingText(300, 2, Filler(40)));
  DryRun whole = Reference(FromFile(file));
  for (int drops : {1, 2}) {
    SCOPED_TRACE("listing_drop_times " + std::to_string(drops));
    SimProcess sim(Scenario(FromFile(file, R"("listing_drop_times":)" + std::to_string(drops))));
    ASSERT_TRUE(sim.ok()) << sim.stderr_text();
    DryRun dropped = Run(sim);
    EXPECT_EQ(dropped.r.status, 0) << dropped.r.out << dropped.r.err;
    std::string listing = "/5 failed: Get \"" + sim.url() +
                          "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + kAccount + "\": ";
    for (int attempt = 1; attempt <= drops; ++attempt)
      EXPECT_TRUE(Has(dropped.r.out, "Attempt " + std::to_string(attempt) + listing)) << dropped.r.out;
    EXPECT_EQ(testing::Lines(dropped.r.out) - testing::Lines(Totals(dropped.r.out)), static_cast<size_t>(drops))
        << dropped.r.out;
    EXPECT_EQ(Totals(dropped.r.out), whole.r.out);
    EXPECT_EQ(dropped.summary, whole.summary);
    EXPECT_EQ(dropped.state_files, 1);
    EXPECT_EQ(dropped.state, whole.state);
    EXPECT_EQ(sim.Requests(kListingRoute), drops + 1);  // the dropped attempts and the answered one
  }
}

// A listing that breaks off mid-body: the tool does not retry a body cut short. The listing
// call fails with the transfer's reading error, the account's run fails, and no report folder
// or state-file row is made. The cut falls through a different kind of token each time; once
// the simulator has cut `listing_cut_times` listings it answers whole, and the next run is exact.
TEST_F(ListingDeliveryE2E, ListingCutMidBodyFailsTheAccountWithTheReadingError) {
  std::string text = ListingText(300, 2, Filler(40));
  const std::string file = ListingFile(text);
  DryRun whole = Reference(FromFile(file));
  struct Case {
    const char* label;
    size_t cut;
    int cut_times;
  } cases[] = {
      {"after the first byte", 1, 1},
      {"inside a \\u escape", text.find(R"(\u00e9)") + 3, 1},
      {"between the halves of a surrogate pair", text.find(R"(\ud83d\ude00)") + 6, 1},
      {"between a backslash and what it escapes", text.find(R"(\")") + 1, 1},
      {"inside raw UTF-8", text.find("ß") + 1, 1},
      {"inside a number", text.find("-12.5e-3") + 4, 1},
      {"inside a literal, two listings cut", text.find("false") + 2, 2},
      {"one byte short of the end", text.size() - 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", cut after " + std::to_string(c.cut) + " bytes");
    SimProcess sim(
        Scenario(FromFile(file, R"("listing_cut_after_bytes":)" + std::to_string(c.cut) +
                                    R"(,"listing_cut_times":)" + std::to_string(c.cut_times))));
    ASSERT_TRUE(sim.ok()) << sim.stderr_text();
    std::string failure = "Get \"" + sim.url() + "/v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" +
                          kAccount + "\": transfer closed with " + std::to_string(text.size() - c.cut) +
                          " bytes remaining to read";
    for (int run = 1; run <= c.cut_times; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      DryRun cut = Run(sim);
      EXPECT_EQ(cut.r.status, 1) << cut.r.out << cut.r.err;
      EXPECT_EQ(cut.r.out, "");
      EXPECT_EQ(LinesFromListing(cut.r.err),
                (std::vector<std::string>{failure, "0 total usecase(s) found in account: " + kAccount + ".",
                                          failure, failure}))
          << cut.r.err;
      EXPECT_EQ(cut.state_files, 0);
      EXPECT_EQ(cut.summary, "");
    }
    DryRun after = Run(sim);
    EXPECT_EQ(after.r.status, 0) << after.r.out << after.r.err;
    EXPECT_EQ(after.state, whole.state);
    EXPECT_EQ(after.summary, whole.summary);
    EXPECT_EQ(sim.Requests(kListingRoute), c.cut_times + 1);
  }
}

// A large listing cut while it is being decoded ahead: what the workers decoded goes with the
// rest, the account fails as with a small listing, and the next run is exact (settled against
// the same listing with short descriptions, decoded only once whole).
TEST_F(ListingDeliveryE2E, LargeListingCutWhileDecodedAheadFailsAndTheNextRunIsExact) {
  std::string text = ListingText(900, 8, Filler(1100));
  ASSERT_GT(text.size(), size_t{9} << 20);
  DryRun settled = Reference(FromFile(dir.Write("small.json", ListingText(900, 8, Filler(40)))));
  size_t cut_after = text.size() / 2;
  SimProcess sim(Scenario(FromFile(
      ListingFile(text),
      R"("listing_piece_bytes":4096,"listing_cut_after_bytes":)" + std::to_string(cut_after))));
  ASSERT_TRUE(sim.ok()) << sim.stderr_text();
  DryRun cut = Run(sim);
  EXPECT_EQ(cut.r.status, 1) << cut.r.out << cut.r.err;
  EXPECT_TRUE(Has(cut.r.err, "transfer closed with " + std::to_string(text.size() - cut_after) +
                                 " bytes remaining to read"))
      << cut.r.err;
  EXPECT_EQ(cut.state_files, 0);
  EXPECT_EQ(cut.summary, "");
  DryRun after = Run(sim);
  EXPECT_EQ(after.r.status, 0) << after.r.out << after.r.err;
  EXPECT_EQ(after.r.out, settled.r.out);
  EXPECT_EQ(after.summary, settled.summary);
  EXPECT_EQ(after.state, settled.state);
}

// What a listing answer looks like on the wire, read one TLS record at a time (a record is
// one write of the server's).
struct Wire {
  std::string head;                   // status line and headers
  std::string body;
  std::vector<size_t> body_records;   // the size of each record after the head
  bool ok = false;
};

Wire ReadListing(const SimProcess& sim, const std::string& extra_headers = "") {
  Wire w;
  int port = std::stoi(sim.url().substr(sim.url().rfind(':') + 1));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return w;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string request = "GET /v1/aigov/inventories/ai_usecases/migrate?bss_account_id=" + kAccount +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + core::BasicAuthorization("cid", "sec") +
                        "\r\n" + extra_headers + "Connection: close\r\n\r\n";
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
    std::string received;
    std::vector<size_t> records;
    char buf[1 << 16];
    for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) {
      received.append(buf, static_cast<size_t>(n));
      records.push_back(static_cast<size_t>(n));
    }
    size_t head_end = received.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      w.head = received.substr(0, head_end + 4);
      w.body = received.substr(head_end + 4);
      size_t seen = 0;
      for (size_t r : records) {
        if (seen >= w.head.size()) w.body_records.push_back(r);
        seen += r;
      }
      w.ok = true;
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return w;
}

// The pieces on the wire: each write its own record, the sizes 1, 2, 3, 5, 7, 11, 13 in turn,
// under the whole body's Content-Length; a cut sends that many bytes of it and closes.
TEST_F(ListingDeliveryE2E, PiecesAndCutsAsTheyGoOnTheWire) {
  std::string text = ListingText(20, 2, Filler(40));
  const std::string file = ListingFile(text);
  std::string length = "Content-Length: " + std::to_string(text.size()) + "\r\n";

  SimProcess pieces(Scenario(FromFile(file, R"("listing_piece_bytes":13)")));
  ASSERT_TRUE(pieces.ok()) << pieces.stderr_text();
  Wire w = ReadListing(pieces);
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.head.starts_with("HTTP/1.1 200 ")) << w.head;
  EXPECT_TRUE(Has(w.head, length)) << w.head;
  EXPECT_EQ(w.body, text);
  std::vector<size_t> want;
  const size_t cycle[] = {1, 2, 3, 5, 7, 11, 13};
  for (size_t sent = 0, i = 0; sent < text.size(); ++i) {
    want.push_back(std::min(cycle[i % 7], text.size() - sent));
    sent += want.back();
  }
  EXPECT_EQ(w.body_records, want);

  SimProcess cut(
      Scenario(FromFile(file, R"("listing_cut_after_bytes":1000,"listing_cut_times":1)")));
  ASSERT_TRUE(cut.ok()) << cut.stderr_text();
  Wire first = ReadListing(cut);
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(Has(first.head, length)) << first.head;
  EXPECT_EQ(first.body, text.substr(0, 1000));
  Wire second = ReadListing(cut);
  EXPECT_EQ(second.body, text);

  SimProcess dropped(Scenario(FromFile(file, R"("listing_drop_times":1)")));
  ASSERT_TRUE(dropped.ok()) << dropped.stderr_text();
  EXPECT_FALSE(ReadListing(dropped).ok);
  EXPECT_EQ(ReadListing(dropped).body, text);
  // Every listing request is counted, the cut and the dropped ones too.
  EXPECT_EQ(cut.Requests(kListingRoute), 2);
  EXPECT_EQ(dropped.Requests(kListingRoute), 2);
}

// A listing sent gzip-compressed, as a server with compression on sends it: the length of the
// decompressed body is unknown up front. Small, and large enough to be decoded while it arrives
// (its bytes let go as it goes), whole or in pieces, the dry run is the plain listing's; a
// client that does not ask for gzip gets the plain body.
TEST_F(ListingDeliveryE2E, GzipListingReadsAsThePlainListing) {
  struct Case {
    const char* label;
    int usecases;
    int models;
    size_t filler;
    int piece_bytes;
  } cases[] = {
      {"small, whole", 300, 2, 40, 0},
      {"above 8 MiB decompressed, whole", 900, 8, 1100, 0},
      {"above 8 MiB decompressed, pieces of up to 4096 bytes", 900, 8, 1100, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = ListingText(c.usecases, c.models, Filler(c.filler));
    const std::string file = ListingFile(text);
    DryRun plain = Reference(FromFile(file));
    SimProcess sim(Scenario(FromFile(
        file, R"("listing_gzip":true,"listing_piece_bytes":)" + std::to_string(c.piece_bytes))));
    ASSERT_TRUE(sim.ok()) << sim.stderr_text();
    DryRun gzip = Run(sim);
    EXPECT_EQ(gzip.r.status, 0) << gzip.r.out << gzip.r.err;
    EXPECT_EQ(gzip.r.out, plain.r.out);
    EXPECT_EQ(gzip.summary, plain.summary);
    EXPECT_EQ(gzip.state, plain.state);

    Wire compressed = ReadListing(sim, "Accept-Encoding: gzip\r\n");
    ASSERT_TRUE(compressed.ok);
    EXPECT_TRUE(Has(compressed.head, "Content-Encoding: gzip\r\n")) << compressed.head;
    EXPECT_TRUE(Has(compressed.head, "Content-Length: " + std::to_string(compressed.body.size()) + "\r\n"));
    EXPECT_LT(compressed.body.size(), text.size() / 4);
    EXPECT_EQ(ReadListing(sim).body, text);
    EXPECT_EQ(ReadListing(sim, "Accept-Encoding: gzip;q=0, identity\r\n").body, text);
  }
}

TEST_F(ListingDeliveryE2E, NegativeDeliveryFieldsAreRefused) {
  for (const char* field : {"listing_piece_bytes", "listing_cut_after_bytes", "listing_cut_times",
                            "listing_drop_times", "listing_bytes_per_second"}) {
    std::string path =
        dir.Write(std::string(field) + ".json",
                  R"({"accounts":[{"id":"acct",")" + std::string(field) + R"(":-1}]})");
    auto r = testing::RunProcess({TARNWICK_SIM_BIN, "--scenario", path});
    EXPECT_EQ(r.status, 1) << field;
    EXPECT_EQ(r.err, "tarnwick-sim: scenario " + path + ": account acct: " + field + " must not be negative\n");
  }
}

}  // namespace
}  // namespace tarnwick::listing_delivery_e2e
