// The outline of a large document: where each member of the outer object lies, and where each
// element of a member that is a list of records lies. The piecewise decoder decodes from it, a
// member (or a slice of elements) at a time. The walker that finds it can be fed the text in
// pieces as it arrives, so that the elements of a listing are known (and decoded) before its
// last byte is in; fed the whole text at once, it walks it in one go.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

// A stretch of the text: [begin, end).
struct Extent {
  size_t begin = 0;
  size_t end = 0;
};

struct OutlineMember {
  const FieldEntry* field = nullptr;  // null: an unknown key, whose value is only checked
  Extent value;
  // Set for a list of records written as an array: its elements, in order.
  bool split = false;
  std::vector<Extent> elements{};
};

struct Outline {
  std::vector<OutlineMember> members;
};

class OutlineWalker {
 public:
  enum class Step { NeedMore, Done, Invalid };

  // `table` is the outer record's; with `check_depth` every value is also checked against the
  // nesting limit as it is found (text fed in pieces is never checked whole).
  OutlineWalker(const RecordTable& table, bool check_depth);

  // Walks on over text[0, size), which starts with the bytes of earlier calls; `complete` says
  // that no byte follows. NeedMore (only when not complete): the walk stops at a value that
  // is not yet whole. Done: the outer object is closed, with nothing but white space after
  // it (known only once complete). Invalid: the text is not a JSON object of this shape.
  Step Walk(const char* text, size_t size, bool complete);

  const Outline& outline() const { return outline_; }
  Outline& outline() { return outline_; }
  // What made the walk Invalid (a message of the parser's kind, or the nesting limit's).
  Error error() const { return error_; }

 private:
  enum class Phase { Open, FirstKey, KeyStart, Key, Colon, Value, ListFirst, ElementStart, Element, AfterElement,
                     AfterValue, Closed, Finished, Failed };

  // The text of one call to Walk: text[0, size), `complete` when no byte follows.
  struct Input {
    const char* text;
    size_t size;
    bool complete;
  };
  // What a step gives back: nothing when the walk goes on with the phase the step moved to,
  // else what Walk returns.
  using Next = std::optional<Step>;

  Step Fail(Error why);
  // Stops at a value not yet whole (from `from` on): with the whole text that is the fault `why`.
  Step More(const Input& in, size_t from, Error why);

  // The steps, one per phase (named in each comment), defined and called only in outline.cpp.
  // The outer object:
  inline Next OpenObject(const Input& in);         // Open: its '{'
  inline Next FirstKeyOrEnd(const Input& in);      // FirstKey: a key, or '}' at once
  inline Next SkipToKey(const Input& in);          // KeyStart: the white space before a key
  inline Next ReadKey(const Input& in);            // Key: the key, matched to its field
  inline Next ReadColon(const Input& in);          // Colon
  inline Next ReadValue(const Input& in);          // Value: a whole value, or the '[' of a list to cut
  inline Next AfterMember(const Input& in);        // AfterValue: ',' or '}'
  inline Next CheckEnd(const Input& in);           // Closed: only white space after the '}'
  // A list of records cut into its elements:
  inline Next FirstElementOrEnd(const Input& in);  // ListFirst: an element, or ']' at once
  // The hot loop of a large listing, once per element, always inlined into Walk so that it costs
  // no call more than one loop written whole: the white space after a ',' (ElementStart), a whole
  // element (Element), then ',' or ']' (AfterElement).
  [[gnu::always_inline]] inline Next SkipToElement(const Input& in);
  [[gnu::always_inline]] inline Next ReadElement(const Input& in);
  [[gnu::always_inline]] inline Next AfterElement(const Input& in);

  // Where a value begins after white space; npos when the text ends first.
  static size_t NextToken(const char* text, size_t size, size_t pos);
  // The end of the value at `pos`, or npos when it is not yet whole (a bare token that reaches
  // the end of a text still arriving may go on) or nests deeper than `limit` (`too_deep`).
  static size_t ValueEnd(const char* text, size_t size, size_t pos, bool complete, size_t limit, bool& too_deep);

  const RecordTable& table_;
  const bool check_depth_;
  Outline outline_;
  Phase phase_ = Phase::Open;
  size_t pos_ = 0;
  size_t close_at_ = 0;  // the outer object's '}'
  const FieldEntry* field_ = nullptr;  // the member whose value comes next
  std::string key_;
  Error error_;
  // A value still arriving is looked at again only once the text has grown by as much as was
  // already scanned of it, so a huge value costs a few scans, not one per piece.
  size_t wait_until_ = 0;
};

}  // namespace tarnwick::platform::json::detail
