// The account file: any bytes. Property: the reader returns exactly the lines a plain split at
// "\n" gives, up to the first line over the bound, which it refuses by its number; every id
// taken from a line is the line's last 32 characters and all ASCII letters or digits; and the
// account folder of any text (a line, an id) is one folder directly below reports/.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "op/report_files.h"
#include "op/scopes.h"
#include "platform/fs/line_reader.h"

namespace {

using namespace tarnwick;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "property violated: %s\n", what.c_str());
  std::abort();
}

void CheckFolder(const std::string& id) {
  std::string folder = op::AccountFolder(id);
  std::string_view prefix = "reports/";
  if (!folder.starts_with(prefix)) Fail("folder outside reports/: " + folder);
  std::string_view component = std::string_view(folder).substr(prefix.size());
  if (component.empty() || component == "." || component == ".." ||
      component.find_first_of("/\\") != std::string_view::npos)
    Fail("folder not one component below reports/: " + folder);
}

void CheckId(const std::string& line) {
  std::string id = op::extractAccountId(line);
  if (id.empty()) return;
  if (id.size() != 32 || !line.ends_with(id)) Fail("id is not the line's last 32 characters: " + id);
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      Fail("id holds a character other than a letter or digit: " + id);
  CheckFolder(id);
}

// What the reader must give: the lines of a plain split, and the number of the first line
// over the bound (0: none).
struct Expected {
  std::vector<std::string> lines;
  size_t refused_line = 0;
};

Expected Split(std::string_view data, size_t max_line) {
  Expected e;
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    bool has_break = nl != std::string_view::npos;
    size_t end = has_break ? nl : data.size();
    if (end - start + (has_break ? 1 : 0) > max_line) {
      e.refused_line = e.lines.size() + 1;
      return e;
    }
    e.lines.emplace_back(data.substr(start, end - start));
    start = has_break ? nl + 1 : data.size();
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the bound, small enough that long lines are met often.
  size_t max_line = 1 + bytes[0] % 64;
  std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  int fd = memfd_create("accounts", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return 0;
  }
  platform::fs::LineReader reader(fd, "accounts", max_line);
  Expected want = Split(data, max_line);
  std::vector<std::string> got;
  for (;;) {
    auto line = reader.Next();
    if (!line) {
      if (want.refused_line == 0 || reader.line_number() != want.refused_line)
        Fail("refused line " + std::to_string(reader.line_number()) + ", expected " +
             std::to_string(want.refused_line));
      break;
    }
    if (!*line) {
      if (want.refused_line != 0) Fail("a line over the bound was returned");
      break;
    }
    got.push_back(**line);
  }
  if (got != want.lines) Fail("lines differ from a plain split");
  for (const auto& line : got) {
    CheckId(line);
    CheckFolder(line);  // the same text given as -a
  }
  CheckFolder(std::string(data));
  return 0;
}
