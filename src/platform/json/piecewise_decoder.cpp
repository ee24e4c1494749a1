#include "platform/json/piecewise_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json/outline.h"
#include "platform/json/scan.h"
#include "platform/json/tape_decoder.h"
#include "platform/json/value_decoder.h"
#include "platform/concurrency/task_group.h"

namespace tarnwick::platform::json::detail {
namespace {

// A parser kept per thread for the small pieces of a large document.
od::parser& PieceParser() {
  thread_local od::parser parser;
  return parser;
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

}  // namespace

Error DecodeListElement(const ValueCodec& element, void* slot, Span span, const DecodeContext& ctx) {
  if (span.data[0] != '{') return DecodeSpanAsElement(element, slot, span, ctx);
  // Most elements are valid and of their type: the tape reads them in a third of the time. The
  // others are read again the usual way, which finds their first error.
  if (element.kind == Kind::Record) {
    if (DecodeFromTape(static_cast<const RecordCodec&>(element), slot, span, ctx)) return nullptr;
    element.Reset(slot);
  }
  return DecodeObjectInPlace(element, slot, span, ctx);
}

namespace {

// A list of records cut into its elements: each element is parsed on its own, so no index of
// the whole list is built. Elements decoded ahead (while the text arrived) are moved in; the
// rest are decoded here, in slices on several threads at once.
Error DecodeRecordList(const ListCodec& codec, void* out, const OutlineMember& member, const char* data,
                       size_t capacity, const DecodeContext& ctx, const PrefetchedElements* ahead) {
  const size_t count = member.elements.size();
  size_t done = 0;
  if (ahead) {
    codec.Reserve(out, count);
    for (const PrefetchedElements::Batch& batch : ahead->batches) {
      if (batch.type && ctx.first_type_error && !*ctx.first_type_error) *ctx.first_type_error = batch.type;
      if (batch.syntax) return batch.syntax;
      codec.Splice(out, batch.list.get());
      done += batch.count;
    }
  }
  codec.Resize(out, count);
  const size_t left = count - done;
  unsigned threads = ListDecodeThreads(left);
  // Each slice keeps its own errors; the list's are those of the first slice that has one,
  // which are the ones a decoding from the start would have met first.
  std::vector<Error> syntax(threads), type(threads);
  concurrency::TaskGroup(threads).ForEach(threads, [&](size_t slice) {
    DecodeContext own = ctx;
    own.first_type_error = &type[slice];
    size_t from = done + left * slice / threads, to = done + left * (slice + 1) / threads;
    for (size_t i = from; i < to && !syntax[slice]; ++i) {
      const Extent& e = member.elements[i];
      syntax[slice] = DecodeListElement(codec.element, codec.At(out, i),
                                        Span{data + e.begin, e.end - e.begin, capacity - e.begin}, own);
    }
  });
  for (unsigned slice = 0; slice < threads; ++slice) {
    if (type[slice] && ctx.first_type_error && !*ctx.first_type_error) *ctx.first_type_error = type[slice];
    if (syntax[slice]) return syntax[slice];
  }
  return nullptr;
}

}  // namespace

Error DecodeOutline(const RecordCodec& codec, void* out, const Outline& outline, const char* data, size_t capacity,
                    const std::shared_ptr<const memory::Buffer>* body, const std::vector<PrefetchedElements>* ahead,
                    Error& type_error) {
  const RecordTable& table = codec.Table();
  DecodeContext ctx{table.name, "", &type_error, body};
  if (body && codec.KeepBody(out, *body)) ctx.borrow = true;
  for (size_t m = 0; m < outline.members.size(); ++m) {
    const OutlineMember& member = outline.members[m];
    Span value{data + member.value.begin, member.value.end - member.value.begin, capacity - member.value.begin};
    if (!member.field) {
      if (FindSyntaxFault(std::string_view(value.data, value.size))) return SyntaxError(simdjson::TAPE_ERROR);
      continue;
    }
    // A key met again fills its field again: the later value wins.
    void* slot = member.field->locate(out);
    member.field->codec->Reset(slot);
    ctx.key = member.field->key;
    if (member.split) {
      const auto& list = static_cast<const ListCodec&>(*member.field->codec);
      const PrefetchedElements* mine = ahead && m < ahead->size() ? &(*ahead)[m] : nullptr;
      if (Error e = DecodeRecordList(list, slot, member, data, capacity, ctx, mine)) return e;
      continue;
    }
    bool is_null = value.size == 4 && std::string_view(value.data, 4) == "null";
    if (!is_null)
      if (Error e = DecodeSpanAsElement(*member.field->codec, slot, value, ctx)) return e;
  }
  return nullptr;
}

Error DecodePiecewise(const RecordCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                      const std::shared_ptr<const memory::Buffer>* body, Error& type_error) {
  // The caller has checked the nesting of the whole text.
  OutlineWalker walker(codec.Table(), /*check_depth=*/false);
  if (walker.Walk(data, size, /*complete=*/true) != OutlineWalker::Step::Done) return walker.error();
  return DecodeOutline(codec, out, walker.outline(), data, capacity, body, nullptr, type_error);
}

}  // namespace tarnwick::platform::json::detail
