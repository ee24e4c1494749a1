/*
 * Turns scenario records into JSON text for the simulator, runs the tool with a fixture's flags
 * and environment, and reads back the files a run leaves. One writer per record type appends to a
 * string, nested from the account down to the migrate answer, and SimScenario::Json() sets the
 * credentials before the accounts. Both Run() overloads end in RunAt(), which joins Args() and
 * Options() and starts the process. The readers then split state files, summaries and audit text
 * into lines, cells and JSON values.
 */
#include "support/e2e.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace tarnwick::testing {
namespace {

// Writes members of one JSON object, placing the commas; texts go in as they stand.
class Members {
 public:
  // Keeps a reference to the caller's string, and in first_ whether a comma is due. The members of
  // one object must go through one Members: a second one would start without a comma.
  explicit Members(std::string& out) : out_(out) {}
  Members& Raw(std::string_view key, std::string_view json) {
    out_ += first_ ? "" : ",";
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
    out_ += json;
    return *this;
  }
  Members& Text(std::string_view key, const std::string& text) {
    return Raw(key, '"' + text + '"');
  }
  Members& TextIfSet(std::string_view key, const std::string& text) {
    return text.empty() ? *this : Text(key, text);
  }
  // Here only an unset optional is left out; one set to an empty string is still written, as in
  // "body":"".
  Members& TextIfSet(std::string_view key, const std::optional<std::string>& text) {
    return text ? Text(key, *text) : *this;
  }
  Members& RawIfSet(std::string_view key, const std::string& json) {
    return json.empty() ? *this : Raw(key, json);
  }
  Members& RawIfSet(std::string_view key, const std::optional<std::string>& json) {
    return json ? Raw(key, *json) : *this;
  }
  Members& NumberIfSet(std::string_view key, const std::optional<int64_t>& n) {
    return n ? Raw(key, std::to_string(*n)) : *this;
  }
  Members& BoolIfSet(std::string_view key, const std::optional<bool>& b) {
    return b ? Raw(key, *b ? "true" : "false") : *this;
  }
  // Members written as they stand ("a":1,"b":2), after those before.
  Members& More(const std::string& members) {
    // Returning before first_ changes matters at the start of an object: the member after an empty
    // text is still the first and gets no comma.
    if (members.empty()) return *this;
    out_ += first_ ? "" : ",";
    first_ = false;
    out_ += members;
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// [item,item,...] with each item written by `write`.
template <class T, class Write>
std::string Array(const std::vector<T>& items, Write write) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  return out + "]";
}

void WriteModel(std::string& out, const SimModel& m) {
  out += '{';
  Members(out)
      .Text("id", m.id)
      .TextIfSet("name", m.name)
      .TextIfSet("type", m.type)
      .BoolIfSet("is_deleted", m.is_deleted);
  out += '}';
}

void WriteMigrate(std::string& out, const SimMigrate& m) {
  out += '{';
  Members(out)
      .TextIfSet("outcome", m.outcome)
      .TextIfSet("status", m.status)
      .RawIfSet("errors", m.errors)
      .NumberIfSet("errors_repeat", m.errors_repeat)
      .NumberIfSet("http_status", m.http_status)
      .TextIfSet("body", m.body)
      .NumberIfSet("delay_ms", m.delay_ms)
      .NumberIfSet("drop_attempts", m.drop_attempts);
  out += '}';
}

void WriteUseCase(std::string& out, const SimUseCase& u) {
  out += '{';
  // Named, unlike in WriteModel, because the conditional members below must share the comma state
  // of the first three.
  Members members(out);
  members.Text("id", u.id).TextIfSet("name", u.name).TextIfSet("data_model", u.data_model);
  if (!u.models.empty()) members.Raw("models", Array(u.models, WriteModel));
  // What counts is that the record is set, not what it holds: a default SimMigrate writes
  // "migrate":{}, an unset one writes nothing.
  if (u.migrate) {
    std::string migrate;
    WriteMigrate(migrate, *u.migrate);
    members.Raw("migrate", migrate);
  }
  out += '}';
}

void WriteInventory(std::string& out, const SimInventory& inventory) {
  out += '{';
  Members(out).Text("id", inventory.id).Raw("usecases", Array(inventory.usecases, WriteUseCase));
  out += '}';
}

void WriteAccount(std::string& out, const SimAccount& a) {
  out += '{';
  Members members(out);
  members.Text("id", a.id)
      .TextIfSet("catalog_migration_status", a.catalog_migration_status)
      .BoolIfSet("setup_complete", a.setup_complete)
      .RawIfSet("listing_error", a.listing_error)
      .TextIfSet("listing_file", a.listing_file)
      .More(a.more);
  if (!a.inventories.empty()) members.Raw("inventories", Array(a.inventories, WriteInventory));
  out += '}';
}

}  // namespace

std::string SimScenario::Json() const {
  std::string credentials = "{";
  {
    Members c(credentials);
    if (!api_keys.empty())
      c.Raw("api_keys", Array(api_keys, [](std::string& out, const std::string& key) {
              out += '"' + key + '"';
            }));
    if (!basic.empty())
      c.Raw("basic", Array(basic, [](std::string& out, const auto& b) {
              out += '{';
              Members(out).Text("client_id", b.first).Text("client_secret", b.second);
              out += '}';
            }));
    if (!users.empty())
      c.Raw("users", Array(users, [](std::string& out, const auto& u) {
              out += '{';
              Members(out).Text("username", u.first).Text("password", u.second);
              out += '}';
            }));
  }
  credentials += '}';
  std::string out = "{";
  // Credentials and accounts are written even when empty, so a default scenario gives
  // {"credentials":{},"accounts":[]}.
  Members(out)
      .Raw("credentials", credentials)
      .More(more)
      .Raw("accounts", Array(accounts, WriteAccount));
  return out + "}";
}

AccountReports::AccountReports(const std::string& cwd, const std::string& account)
    : folder_(cwd + "/reports/" + account) {}

std::vector<std::string> AccountReports::Files(const std::string& extension) const {
  std::vector<std::string> out;
  // directory_iterator throws on a missing folder, so an account without one is answered here with
  // an empty list.
  if (!std::filesystem::exists(folder_)) return out;
  for (const auto& e : std::filesystem::directory_iterator(folder_))
    if (e.path().extension() == extension) out.push_back(e.path().string());
  // The iterator's order is unspecified; sorting gives tests a stable one and makes AnswerFile()
  // pick its first match by name.
  std::sort(out.begin(), out.end());
  return out;
}

std::string AccountReports::StateFile() const {
  auto csv = StateFiles();
  // EXPECT_EQ records the failure and goes on, so the return below must cope with no file; with
  // several it reads the last in sorted order.
  EXPECT_EQ(csv.size(), 1u) << "state files in " << folder_;
  return csv.empty() ? "" : TempDir::Read(csv.back());
}

std::string AccountReports::AnswerFile(const std::string& prefix) const {
  for (const auto& f : AnswerFiles())
    if (std::filesystem::path(f).filename().string().starts_with(prefix)) return TempDir::Read(f);
  return "<missing>";
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\nb\n" and "a\nb" both give two lines, while "a\n\n" gives "a" and an empty one.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

StateFileLines ReadStateFile(const std::string& path) {
  StateFileLines file;
  auto lines = SplitLines(TempDir::Read(path));
  // An empty text has no header to take, and begin() + 1 below would pass the end.
  if (lines.empty()) return file;
  file.header = lines[0];
  file.rows.assign(lines.begin() + 1, lines.end());
  return file;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

std::optional<platform::json::Value> ReadSummaryFile(const std::string& path) {
  auto v = platform::json::Parse(TempDir::Read(path));
  if (!v) return std::nullopt;
  return *v;
}

std::string MemberText(const platform::json::Value& object, std::string_view key) {
  const platform::json::Value* member = object.Find(key);
  return member ? member->Text() : "<absent>";
}

std::vector<platform::json::Value> AuditRecords(const std::string& text) {
  std::vector<platform::json::Value> records;
  // Checked on the whole text, because SplitLines() returns the same lines with or without the
  // last line break.
  EXPECT_TRUE(text.empty() || text.ends_with('\n')) << "the last line is not whole";
  for (const auto& line : SplitLines(text)) {
    auto v = platform::json::Parse(line);
    EXPECT_TRUE(v.has_value()) << line;
    // A line that does not parse is left out once the failure is noted, so there can be fewer
    // records than lines.
    if (v) records.push_back(*v);
  }
  return records;
}

std::string RecordType(const platform::json::Value& record) {
  const auto* t = record.Find("type");
  return t ? t->Text() : "";
}

size_t CountRecords(const std::vector<platform::json::Value>& records, const std::string& type) {
  size_t n = 0;
  for (const auto& r : records) n += RecordType(r) == type;
  return n;
}

ProcessResult ToolTest::Run(const SimProcess& sim, const std::vector<std::string>& args,
                            ProcessOptions extra) const {
  return RunAt(sim.url(), sim.url(), args, std::move(extra));
}

ProcessResult ToolTest::Run(const SimProcess& sim, const std::vector<std::string>& args,
                            std::function<void(int)> on_start) const {
  ProcessOptions extra;
  // RunProcess() calls the hook with the child's process id after the fork and before it writes
  // the input.
  extra.on_start = std::move(on_start);
  return Run(sim, args, std::move(extra));
}

ProcessResult ToolTest::RunAt(const std::string& server, const std::string& iam_url,
                              const std::vector<std::string>& args, ProcessOptions extra) const {
  return RunTarnwick(Args(server, args), Options(iam_url, std::move(extra)));
}

std::vector<std::string> ToolTest::Args(const std::string& server,
                                        const std::vector<std::string>& args) const {
  // With the fixture's defaults, server S and the one argument x, the result is -s S -v -k key -e
  // fenrow x.
  std::vector<std::string> all = {"-s", server};
  if (verbose) all.push_back("-v");
  all.insert(all.end(), credentials.begin(), credentials.end());
  if (!environment.empty()) all.insert(all.end(), {"-e", environment});
  all.insert(all.end(), base_args.begin(), base_args.end());
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ProcessOptions ToolTest::Options(const std::string& iam_url, ProcessOptions extra) const {
  // The fields of extra are carried over one by one onto the tool's defaults, so a field added to
  // ProcessOptions reaches the run only if it is copied here too.
  ProcessOptions o = ToolOptions(extra.cwd.empty() ? dir.path() : extra.cwd, iam_url);
  for (auto& [name, value] : extra.env) o.env[name] = std::move(value);
  // RunProcess() unsets names before it sets variables, so a proxy variable in extra.env reaches
  // the tool although the defaults unset it.
  o.unset_env.insert(o.unset_env.end(), unset_env.begin(), unset_env.end());
  o.unset_env.insert(o.unset_env.end(), extra.unset_env.begin(), extra.unset_env.end());
  o.input = std::move(extra.input);
  o.on_start = std::move(extra.on_start);
  o.terminal = extra.terminal;
  return o;
}

}  // namespace tarnwick::testing
