/*
 * Cuts the text of a JSON object into extents with a state machine: Walk runs the step of the
 * current phase, and a step either moves the phase on or gives back what Walk returns. Phase,
 * position and current field are kept between calls, so a call with more text resumes where the
 * last one stopped. A step that runs out of text leaves phase and position alone and is simply run
 * again. Extents are offsets rather than pointers, so the text may lie elsewhere at the next call.
 */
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
  // The kind must be tested before the cast below, which holds for lists only. An unknown key has
  // no field and so is never cut.
  if (!field || field->codec->kind != Kind::List) return false;
  return static_cast<const ListCodec*>(field->codec)->element.kind == Kind::Record;
}

// What the parser reports for a misplaced or missing token.
Error TapeError() { return SyntaxError(simdjson::TAPE_ERROR); }

}  // namespace

// The table is held by reference and must outlive the walker.
OutlineWalker::OutlineWalker(const RecordTable& table, bool check_depth) : table_(table), check_depth_(check_depth) {}

OutlineWalker::Step OutlineWalker::Fail(Error why) {
  error_ = std::move(why);
  // Failed is final: later calls of Walk return Invalid at once, and `error_` keeps the first
  // fault.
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
  // Comes before `start` is used, which counts only when a value was found. A value nested too
  // deep ends here too, with `too_deep` set.
  if (end == std::string::npos) return end;
  char first = text[start];
  // Strings, objects and arrays carry their own closing mark. Other tokens end only at what
  // follows them, so their end is in doubt at the end of the text.
  bool bare = first != '"' && first != '{' && first != '[';
  if (bare && end == size && !complete) return std::string::npos;  // "12" may yet be "123"
  return end;
}

OutlineWalker::Step OutlineWalker::More(const Input& in, size_t from, Error why) {
  if (in.complete) return Fail(std::move(why));
  // A value that begins at 100 in a text of 1000 bytes has had 900 scanned, so the next look waits
  // for 1900. The min keeps the subtraction from wrapping, and the max asks for at least one new
  // byte.
  wait_until_ = in.size + std::max<size_t>(in.size - std::min(from, in.size), 1);
  return Step::NeedMore;
}

// ---- The outer object: its brace, its keys, the colons, the values, the closing brace ----

OutlineWalker::Next OutlineWalker::OpenObject(const Input& in) {
  size_t at = NextToken(in.text, in.size, 0);
  if (at == std::string::npos) return More(in, 0, SyntaxError(simdjson::EMPTY));
  if (in.text[at] != '{') return Fail(TapeError());
  pos_ = at + 1;
  phase_ = Phase::FirstKey;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::FirstKeyOrEnd(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, SyntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT));
  // Taken only right after the '{'. After a comma the walk goes through SkipToKey to ReadKey,
  // which wants a quote, so {"a":1,} fails.
  if (in.text[at] == '}') {  // an empty object may close at once
    close_at_ = at;
    phase_ = Phase::Closed;
    return std::nullopt;
  }
  pos_ = at;
  phase_ = Phase::Key;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::SkipToKey(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, SyntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT));
  pos_ = at;
  phase_ = Phase::Key;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::ReadKey(const Input& in) {
  const char* text = in.text;
  if (text[pos_] != '"') return Fail(SyntaxError(simdjson::STRING_ERROR));
  size_t start = 0;
  size_t end = ScanValue(text, in.size, pos_, start);
  // `pos_` still stands at the opening quote, so a key cut off by the end of the text is scanned
  // again from its start.
  if (end == std::string::npos) return More(in, pos_, SyntaxError(simdjson::STRING_ERROR));
  // Checked as the whole-document parser checks every string: UTF-8, escapes, no raw
  // controls; unescaped as it unescapes, so both match the same fields.
  if (FindSyntaxFault(std::string_view(text + start, end - start)))
    return Fail(SyntaxError(simdjson::STRING_ERROR));
  // Drops the two quotes: a key of three letters spans five bytes, of which the middle three stay.
  std::string_view raw(text + start + 1, end - start - 2);
  if (raw.find('\\') == std::string_view::npos) key_.assign(raw);
  else if (!Unescape(raw, key_)) return Fail(SyntaxError(simdjson::STRING_ERROR));
  field_ = MatchField(table_, key_);
  pos_ = end;
  phase_ = Phase::Colon;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::ReadColon(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, TapeError());
  if (in.text[at] != ':') return Fail(TapeError());
  pos_ = at + 1;
  phase_ = Phase::Value;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::ReadValue(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, TapeError());
  if (IsRecordList(field_) && in.text[at] == '[') {  // cut into its elements
    // The end stays 0 until the list's ']' is met. No other member is pushed before that, so the
    // element steps reach this one as `members.back()`.
    outline_.members.push_back(OutlineMember{field_, Extent{at, 0}, true});
    pos_ = at + 1;
    phase_ = Phase::ListFirst;
    return std::nullopt;
  }
  bool too_deep = false;
  // The outer object takes up one nesting level itself, so its values may use one less than the
  // limit.
  size_t end = ValueEnd(in.text, in.size, at, in.complete, check_depth_ ? kMaxDepth - 1 : SIZE_MAX, too_deep);
  // Must come before the test for npos, which ValueEnd returns for this case as well: More would
  // otherwise wait for text that cannot help.
  if (too_deep) return Fail(NewError(kTooDeep));
  if (end == std::string::npos) return More(in, at, TapeError());
  // No value at all, as in {"a":}.
  if (end == at) return Fail(TapeError());
  // In {"a":12} the value gets the extent [5, 7).
  outline_.members.push_back(OutlineMember{field_, Extent{at, end}});
  pos_ = end;
  phase_ = Phase::AfterValue;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::AfterMember(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, TapeError());
  if (in.text[at] == ',') {
    pos_ = at + 1;
    phase_ = Phase::KeyStart;
  } else if (in.text[at] == '}') {
    close_at_ = at;
    phase_ = Phase::Closed;
  } else {
    return Fail(TapeError());
  }
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::CheckEnd(const Input& in) {
  // Returned without More, since no value is left to scan again and so no growth need be waited
  // for.
  if (!in.complete) return Step::NeedMore;  // only white space may follow, which only the end shows
  if (SkipSpace(in.text, in.size, close_at_ + 1) != in.size)
    return Fail(NewError("json: invalid character after top-level value"));
  phase_ = Phase::Finished;
  return Step::Done;
}

// ---- A list of records: its elements, one after another (the walk's hot loop) ----

OutlineWalker::Next OutlineWalker::FirstElementOrEnd(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, TapeError());
  // An element must follow a comma, so a ']' is looked for here and in AfterElement but not in
  // SkipToElement.
  if (in.text[at] == ']') {  // an empty list may close at once
    outline_.members.back().value.end = at + 1;
    pos_ = at + 1;
    phase_ = Phase::AfterValue;
    return std::nullopt;
  }
  pos_ = at;
  phase_ = Phase::Element;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::SkipToElement(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, TapeError());
  pos_ = at;
  phase_ = Phase::Element;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::ReadElement(const Input& in) {
  bool too_deep = false;
  // Two levels are already taken, by the outer object and by the list.
  size_t end = ValueEnd(in.text, in.size, pos_, in.complete, check_depth_ ? kMaxDepth - 2 : SIZE_MAX, too_deep);
  if (too_deep) return Fail(NewError(kTooDeep));
  if (end == std::string::npos) return More(in, pos_, TapeError());
  if (end == pos_) return Fail(TapeError());  // "[1,]" or "[,1]"
  // Each whole element is recorded at once, so the outline already holds it when a later one makes
  // the walk stop for more text.
  outline_.members.back().elements.push_back(Extent{pos_, end});
  pos_ = end;
  phase_ = Phase::AfterElement;
  return std::nullopt;
}

OutlineWalker::Next OutlineWalker::AfterElement(const Input& in) {
  size_t at = NextToken(in.text, in.size, pos_);
  if (at == std::string::npos) return More(in, pos_, TapeError());
  if (in.text[at] == ',') {
    pos_ = at + 1;
    phase_ = Phase::ElementStart;
  } else if (in.text[at] == ']') {
    outline_.members.back().value.end = at + 1;
    // The list is now a whole value of the outer object, and the walk goes on as after any other
    // member.
    pos_ = at + 1;
    phase_ = Phase::AfterValue;
  } else {
    return Fail(TapeError());
  }
  return std::nullopt;
}

OutlineWalker::Step OutlineWalker::Walk(const char* text, size_t size, bool complete) {
  if (phase_ == Phase::Failed) return Step::Invalid;
  if (phase_ == Phase::Finished) return Step::Done;
  // The end of the text overrides the wait, or a last small piece would never be looked at.
  if (!complete && size < wait_until_) return Step::NeedMore;
  const Input in{text, size, complete};
  // The step of the current phase, again and again: one that lets the walk go on has moved the
  // phase on; one that stops it says what the walk returns.
  for (;;) {
    // Empty means go on. {"a":1} runs through Open, FirstKey, Key, Colon, Value, AfterValue and
    // Closed, where CheckEnd gives the first result that leaves the loop.
    Next stop;
    switch (phase_) {
      case Phase::Open: stop = OpenObject(in); break;
      case Phase::FirstKey: stop = FirstKeyOrEnd(in); break;
      case Phase::KeyStart: stop = SkipToKey(in); break;
      case Phase::Key: stop = ReadKey(in); break;
      case Phase::Colon: stop = ReadColon(in); break;
      case Phase::Value: stop = ReadValue(in); break;
      case Phase::ListFirst: stop = FirstElementOrEnd(in); break;
      case Phase::ElementStart: stop = SkipToElement(in); break;
      case Phase::Element: stop = ReadElement(in); break;
      case Phase::AfterElement: stop = AfterElement(in); break;
      case Phase::AfterValue: stop = AfterMember(in); break;
      case Phase::Closed: stop = CheckEnd(in); break;
      case Phase::Finished: return Step::Done;
      case Phase::Failed: return Step::Invalid;
    }
    if (stop) return *stop;
  }
}

}  // namespace tarnwick::platform::json::detail
