#include "platform/json/piecewise_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json/key_match.h"
#include "platform/json/scan.h"
#include "platform/json/value_decoder.h"
#include "platform/task_group.h"

namespace tarnwick::platform::json::detail {
namespace {

// A parser kept per thread for the small pieces of a large document.
od::parser& PieceParser() {
  thread_local od::parser parser;
  return parser;
}

// Reads the key string at text[pos] (a quoted JSON string) into `key`; returns the position
// after it, or npos.
size_t ReadKey(const char* text, size_t size, size_t pos, std::string& key) {
  if (pos >= size || text[pos] != '"') return std::string::npos;
  size_t start = 0;
  size_t end = ScanValue(text, size, pos, start);
  if (end == std::string::npos) return end;
  // Checked as the whole-document parser checks every string: UTF-8, escapes, no raw controls.
  if (FindSyntaxFault(std::string_view(text + start, end - start))) return std::string::npos;
  std::string_view raw(text + start + 1, end - start - 2);
  if (raw.find('\\') == std::string_view::npos) {
    key.assign(raw);
    return end;
  }
  // The same unescaping as the whole-document decoder's, so both match the same fields.
  if (!Unescape(raw, key)) return std::string::npos;
  return end;
}

// Decodes one value from its own text: the text is copied inside brackets so that scalars,
// objects and arrays alike are read as the element of a small array. Nothing borrows from
// that copy.
Error DecodeSpanAsElement(const ValueCodec& codec, void* out, Span span, const DecodeContext& outer) {
  DecodeContext ctx = outer;
  ctx.body = nullptr;
  ctx.borrow = false;
  std::string wrapped;
  wrapped.reserve(span.size + 2 + simdjson::SIMDJSON_PADDING);
  wrapped.push_back('[');
  wrapped.append(span.data, span.size);
  wrapped.push_back(']');
  simdjson::padded_string padded(wrapped);
  od::document doc;
  if (auto err = PieceParser().iterate(padded).get(doc)) return SyntaxError(err);
  od::array arr;
  if (auto err = doc.get_array().get(arr)) return SyntaxError(err);
  // Exactly one value: the span of a scalar runs to the next comma or bracket, so "1:2" or
  // "null x" reach here whole and must not pass as their first token.
  bool seen = false;
  for (auto item : arr) {
    if (seen) return SyntaxError(simdjson::TAPE_ERROR);
    seen = true;
    od::value v;
    if (auto err = item.get(v)) return SyntaxError(err);
    if (IsNull(v)) {
      codec.Reset(out);
      continue;
    }
    if (Error e = DecodeValue(codec, v, out, ctx)) return e;
  }
  return seen ? nullptr : SyntaxError(simdjson::TAPE_ERROR);
}

// Decodes an object value in place from the big buffer with the per-thread parser.
Error DecodeObjectInPlace(const ValueCodec& codec, void* out, Span span, const DecodeContext& ctx) {
  od::document doc;
  if (auto err = PieceParser().iterate(span.data, span.size, span.capacity).get(doc)) return SyntaxError(err);
  od::value v;
  if (auto err = doc.get_value().get(v)) return SyntaxError(err);
  if (Error e = DecodeValue(codec, v, out, ctx)) return e;
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return SyntaxError(simdjson::TRAILING_CONTENT);
  return nullptr;
}

// How many threads decode a list of `count` large-document elements: the machine's cores,
// but never more than one per few thousand elements, because starting a thread costs more
// than decoding a short list.
unsigned ListDecodeThreads(size_t count) {
  constexpr size_t kElementsPerThread = 4096;
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<size_t>(count / kElementsPerThread, 1, std::min<size_t>(cores, 16)));
}

// A list of records: each element is parsed on its own, so no index of the whole list is
// built, and slices of the list are decoded on several threads at once.
Error DecodeRecordList(const ListCodec& codec, void* out, Span span, const DecodeContext& ctx) {
  size_t pos = SkipSpace(span.data, span.size, 0);
  if (pos >= span.size || span.data[pos] != '[') return DecodeSpanAsElement(codec, out, span, ctx);
  std::vector<Span> elements;
  if (!ArrayElements(span, elements)) return SyntaxError(simdjson::TAPE_ERROR);
  codec.Resize(out, elements.size());
  unsigned threads = ListDecodeThreads(elements.size());
  // Each slice keeps its own errors; the list's are those of the first slice that has one,
  // which are the ones a decoding from the start would have met first.
  std::vector<Error> syntax(threads), type(threads);
  TaskGroup(threads).ForEach(threads, [&](size_t slice) {
    DecodeContext own = ctx;
    own.first_type_error = &type[slice];
    size_t from = elements.size() * slice / threads, to = elements.size() * (slice + 1) / threads;
    for (size_t i = from; i < to && !syntax[slice]; ++i) {
      const Span& element = elements[i];
      void* slot = codec.At(out, i);
      syntax[slice] = element.data[0] == '{' ? DecodeObjectInPlace(codec.element, slot, element, own)
                                             : DecodeSpanAsElement(codec.element, slot, element, own);
    }
  });
  for (unsigned slice = 0; slice < threads; ++slice) {
    if (type[slice] && ctx.first_type_error && !*ctx.first_type_error) *ctx.first_type_error = type[slice];
    if (syntax[slice]) return syntax[slice];
  }
  return nullptr;
}

// A member's value, cut out of the document: a list of records goes element by element, any
// other value to the parser whole.
Error DecodeMember(const ValueCodec& codec, void* out, Span span, const DecodeContext& ctx) {
  if (codec.kind == Kind::List) {
    const auto& list = static_cast<const ListCodec&>(codec);
    if (list.element.kind == Kind::Record) return DecodeRecordList(list, out, span, ctx);
  }
  return DecodeSpanAsElement(codec, out, span, ctx);
}

}  // namespace

Error DecodePiecewise(const RecordCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                      const std::shared_ptr<const Buffer>* body, Error& type_error) {
  const RecordTable& table = codec.Table();
  DecodeContext ctx{table.name, "", &type_error, body};
  if (body && codec.KeepBody(out, *body)) ctx.borrow = true;
  size_t pos = SkipSpace(data, size, 0);  // at the '{' (the caller has seen it)
  pos = SkipSpace(data, size, pos + 1);
  bool first = true;
  std::string key;
  while (pos < size) {
    if (data[pos] == '}' && first) break;
    pos = ReadKey(data, size, pos, key);
    if (pos == std::string::npos) return SyntaxError(simdjson::STRING_ERROR);
    pos = SkipSpace(data, size, pos);
    if (pos >= size || data[pos] != ':') return SyntaxError(simdjson::TAPE_ERROR);
    size_t start = 0;
    size_t end = ScanValue(data, size, pos + 1, start);
    if (end == std::string::npos || end == start) return SyntaxError(simdjson::TAPE_ERROR);
    Span value{data + start, end - start, capacity - start};
    if (const FieldEntry* match = MatchField(table, key)) {
      // A key met again fills its field again: the later value wins.
      void* slot = match->locate(out);
      match->codec->Reset(slot);
      bool is_null = end - start == 4 && std::string_view(value.data, 4) == "null";
      ctx.key = match->key;
      if (!is_null)
        if (Error e = DecodeMember(*match->codec, slot, value, ctx)) return e;
    } else if (FindSyntaxFault(std::string_view(value.data, value.size))) {
      return SyntaxError(simdjson::TAPE_ERROR);
    }
    first = false;
    pos = SkipSpace(data, size, end);
    if (pos < size && data[pos] == ',') {
      pos = SkipSpace(data, size, pos + 1);
      continue;
    }
    if (pos < size && data[pos] == '}') break;
    return SyntaxError(simdjson::TAPE_ERROR);
  }
  if (pos >= size) return SyntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
  pos = SkipSpace(data, size, pos + 1);
  if (pos != size) return NewError("json: invalid character after top-level value");
  return nullptr;
}

}  // namespace tarnwick::platform::json::detail
