/*
 * Turns a text file into a stream of account ids: NextAccount pulls lines until one yields an id,
 * and ReadAccountIds drains that stream into a vector.
 */
#include "op/account_file.h"

#include "op/account_id.h"

namespace tarnwick::op {

platform::Result<AccountFileReader> AccountFileReader::Open(const std::string& path) {
  auto reader = platform::fs::LineReader::Open(path, kMaxAccountLine);
  if (!reader) return std::unexpected(reader.error());
  return AccountFileReader(std::move(*reader));
}

platform::Result<std::optional<std::string>> AccountFileReader::NextAccount() {
  for (;;) {
    auto line = reader_.Next();
    if (!line) return std::unexpected(line.error());
    if (!*line) return std::optional<std::string>();
    std::string& text = **line;
    // The id pattern is anchored at the end of the text, so a leftover "\r" would hide the id.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (std::string id = extractAccountId(text); !id.empty()) return std::optional<std::string>(std::move(id));
  }
}

platform::Result<std::vector<std::string>> ReadAccountIds(const std::string& path) {
  auto reader = AccountFileReader::Open(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::string> ids;
  for (;;) {
    auto id = reader->NextAccount();
    // An error midway drops the ids gathered so far; no partial list is returned.
    if (!id) return std::unexpected(id.error());
    if (!*id) return ids;
    ids.push_back(std::move(**id));
  }
}

}  // namespace tarnwick::op
