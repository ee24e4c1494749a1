/*
 * Checks how LineReader splits a file, where its length bound falls and how errors name their
 * place. ReadAll writes the content to a temporary file and drains a reader over it. It returns
 * the lines read before a failure together with the error, so one table row can expect both.
 */
#include "platform/fs/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarnwick::platform::fs {
namespace {

struct Read {
  std::vector<std::string> lines;
  std::string error;  // "line N: why", or empty
};

Read ReadAll(const std::string& content, size_t max_line) {
  testing::TempDir dir;
  auto reader = LineReader::Open(dir.Write("accounts.txt", content), max_line);
  EXPECT_TRUE(reader.has_value());
  Read out;
  for (;;) {
    auto line = reader->Next();
    // Next has three outcomes: an error, an empty optional at the end of the file, or a line; the
    // error is tested first because *line is valid only without one.
    if (!line) {
      out.error = "line " + std::to_string(reader->line_number()) + ": " + line.error()->Error();
      return out;
    }
    if (!*line) return out;
    out.lines.push_back(**line);
  }
}

TEST(LineReaderTest, SplitsLinesAndBoundsTheirLength) {
  struct Case {
    std::string content;
    size_t max_line;
    std::vector<std::string> lines;
    std::string error;
  };
  const Case cases[] = {
      {"", 8, {}, ""},
      {"a\nb", 8, {"a", "b"}, ""},                       // the last line needs no line break
      {"a\r\n\nb\n", 8, {"a\r", "", "b"}, ""},           // a CR stays for the caller; empty lines count
      {"1234567\n", 8, {"1234567"}, ""},                 // exactly the bound, line break included
      {"ok\n12345678\nnext\n", 8, {"ok"}, "line 2: line too long"},
      {"12345678", 8, {"12345678"}, ""},                 // a last line without break may fill the bound
      {"ok\n123456789", 8, {"ok"}, "line 2: line too long"},
  };
  for (const Case& c : cases) {
    Read got = ReadAll(c.content, c.max_line);
    EXPECT_EQ(got.lines, c.lines) << c.content;
    EXPECT_EQ(got.error, c.error) << c.content;
  }
}

TEST(LineReaderTest, LongFilesAcrossManyReads) {
  std::string content;
  // This makes 108,890 bytes, more than the 65,536 allowed, so it passes only if the bound applies
  // to each line, not the file.
  for (int i = 0; i < 20000; ++i) content += std::to_string(i) + "\n";
  Read got = ReadAll(content, 65536);
  ASSERT_EQ(got.lines.size(), 20000u);
  EXPECT_EQ(got.lines.back(), "19999");
  EXPECT_EQ(got.error, "");
}

TEST(LineReaderTest, MissingFileIsAnOpenError) {
  auto reader = LineReader::Open("/nonexistent/accounts.txt", 8);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error()->Error(), "open /nonexistent/accounts.txt: no such file or directory");
}

}  // namespace
}  // namespace tarnwick::platform::fs
