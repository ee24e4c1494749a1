#include "platform/json/outline.h"

#include <algorithm>
#include <string_view>

#include "platform/json/key_match.h"
#include "platform/json/scan.h"
#include "platform/json/value_decoder.h"

namespace tarnwick::platform::json::detail {
namespace {

// A list member is cut into its elements only when they are records: any other list is
// decoded as one value.
bool IsRecordList(const FieldEntry* field) {
  if (!field || field->codec->kind != Kind::List) return false;
  return static_cast<const ListCodec*>(field->codec)->element.kind == Kind::Record;
}

}  // namespace

OutlineWalker::OutlineWalker(const RecordTable& table, bool check_depth) : table_(table), check_depth_(check_depth) {}

OutlineWalker::Step OutlineWalker::Fail(Error why) {
  error_ = std::move(why);
  phase_ = Phase::Failed;
  return Step::Invalid;
}

size_t OutlineWalker::NextToken(const char* text, size_t size, size_t pos) {
  size_t at = SkipSpace(text, size, pos);
  return at < size ? at : std::string::npos;
}

size_t OutlineWalker::ValueEnd(const char* text, size_t size, size_t pos, bool complete, size_t limit,
                               bool& too_deep) {
  size_t start = 0;
  size_t end = ScanValue(text, size, pos, start, limit, &too_deep);
  if (end == std::string::npos) return end;
  char first = text[start];
  bool bare = first != '"' && first != '{' && first != '[';
  if (bare && end == size && !complete) return std::string::npos;  // "12" may yet be "123"
  return end;
}

OutlineWalker::Step OutlineWalker::Walk(const char* text, size_t size, bool complete) {
  if (phase_ == Phase::Failed) return Step::Invalid;
  if (phase_ == Phase::Finished) return Step::Done;
  if (!complete && size < wait_until_) return Step::NeedMore;
  // Stops at a value not yet whole: with the whole text that is the fault `why`.
  auto more = [&](size_t from, Error why) {
    if (complete) return Fail(std::move(why));
    wait_until_ = size + std::max<size_t>(size - std::min(from, size), 1);
    return Step::NeedMore;
  };
  const auto tape = [] { return SyntaxError(simdjson::TAPE_ERROR); };
  for (;;) {
    switch (phase_) {
      case Phase::Open: {
        size_t at = NextToken(text, size, 0);
        if (at == std::string::npos) return more(0, SyntaxError(simdjson::EMPTY));
        if (text[at] != '{') return Fail(tape());
        pos_ = at + 1;
        phase_ = Phase::FirstKey;
        break;
      }
      case Phase::FirstKey: {  // an empty object may close at once
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, SyntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT));
        if (text[at] == '}') {
          close_at_ = at;
          phase_ = Phase::Closed;
          break;
        }
        pos_ = at;
        phase_ = Phase::Key;
        break;
      }
      case Phase::KeyStart: {
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, SyntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT));
        pos_ = at;
        phase_ = Phase::Key;
        break;
      }
      case Phase::Key: {
        if (text[pos_] != '"') return Fail(SyntaxError(simdjson::STRING_ERROR));
        size_t start = 0;
        size_t end = ScanValue(text, size, pos_, start);
        if (end == std::string::npos) return more(pos_, SyntaxError(simdjson::STRING_ERROR));
        // Checked as the whole-document parser checks every string: UTF-8, escapes, no raw
        // controls; unescaped as it unescapes, so both match the same fields.
        if (FindSyntaxFault(std::string_view(text + start, end - start)))
          return Fail(SyntaxError(simdjson::STRING_ERROR));
        std::string_view raw(text + start + 1, end - start - 2);
        if (raw.find('\\') == std::string_view::npos) key_.assign(raw);
        else if (!Unescape(raw, key_)) return Fail(SyntaxError(simdjson::STRING_ERROR));
        field_ = MatchField(table_, key_);
        pos_ = end;
        phase_ = Phase::Colon;
        break;
      }
      case Phase::Colon: {
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, tape());
        if (text[at] != ':') return Fail(tape());
        pos_ = at + 1;
        phase_ = Phase::Value;
        break;
      }
      case Phase::Value: {
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, tape());
        if (IsRecordList(field_) && text[at] == '[') {
          outline_.members.push_back(OutlineMember{field_, Extent{at, 0}, true});
          pos_ = at + 1;
          phase_ = Phase::ListFirst;
          break;
        }
        bool too_deep = false;
        size_t end = ValueEnd(text, size, at, complete, check_depth_ ? kMaxDepth - 1 : SIZE_MAX, too_deep);
        if (too_deep) return Fail(NewError(kTooDeep));
        if (end == std::string::npos) return more(at, tape());
        if (end == at) return Fail(tape());
        outline_.members.push_back(OutlineMember{field_, Extent{at, end}});
        pos_ = end;
        phase_ = Phase::AfterValue;
        break;
      }
      case Phase::ListFirst: {  // an empty list may close at once
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, tape());
        if (text[at] == ']') {
          outline_.members.back().value.end = at + 1;
          pos_ = at + 1;
          phase_ = Phase::AfterValue;
          break;
        }
        pos_ = at;
        phase_ = Phase::Element;
        break;
      }
      case Phase::ElementStart: {
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, tape());
        pos_ = at;
        phase_ = Phase::Element;
        break;
      }
      case Phase::Element: {
        bool too_deep = false;
        size_t end = ValueEnd(text, size, pos_, complete, check_depth_ ? kMaxDepth - 2 : SIZE_MAX, too_deep);
        if (too_deep) return Fail(NewError(kTooDeep));
        if (end == std::string::npos) return more(pos_, tape());
        if (end == pos_) return Fail(tape());  // "[1,]" or "[,1]"
        outline_.members.back().elements.push_back(Extent{pos_, end});
        pos_ = end;
        phase_ = Phase::AfterElement;
        break;
      }
      case Phase::AfterElement: {
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, tape());
        if (text[at] == ',') {
          pos_ = at + 1;
          phase_ = Phase::ElementStart;
        } else if (text[at] == ']') {
          outline_.members.back().value.end = at + 1;
          pos_ = at + 1;
          phase_ = Phase::AfterValue;
        } else {
          return Fail(tape());
        }
        break;
      }
      case Phase::AfterValue: {
        size_t at = NextToken(text, size, pos_);
        if (at == std::string::npos) return more(pos_, tape());
        if (text[at] == ',') {
          pos_ = at + 1;
          phase_ = Phase::KeyStart;
        } else if (text[at] == '}') {
          close_at_ = at;
          phase_ = Phase::Closed;
        } else {
          return Fail(tape());
        }
        break;
      }
      case Phase::Closed: {
        if (!complete) return Step::NeedMore;  // only white space may follow, which only the end shows
        if (SkipSpace(text, size, close_at_ + 1) != size)
          return Fail(NewError("json: invalid character after top-level value"));
        phase_ = Phase::Finished;
        return Step::Done;
      }
      case Phase::Finished: return Step::Done;
      case Phase::Failed: return Step::Invalid;
    }
  }
}

}  // namespace tarnwick::platform::json::detail
