// The two bodies that are produced while they are sent: the multipart form and the gzip
// compression of another body. Each pulls from its sources only as the sender reads, so
// nothing is buffered beyond one piece, and a failure reaches the sender as its read error.
#include <openssl/rand.h>
#include <zlib.h>

#include <cstring>
#include <deque>

#include "core/base_service.h"
#include "core/request_builder.h"
#include "core/sdk_problem.h"

namespace tarnwick::core {

namespace http = platform::http;
using platform::Error;
using platform::Result;

namespace {

std::shared_ptr<http::BodySource> Text(std::string s) {
  return std::make_shared<http::StringBody>(std::move(s));
}

// Relabels the failure of a content stream as the form's own problem.
class LabelledStream : public http::BodySource {
 public:
  LabelledStream(std::shared_ptr<http::BodySource> inner, std::string discriminator)
      : inner_(std::move(inner)), discriminator_(std::move(discriminator)) {}
  // Byte counts pass through untouched, including the 0 that marks the end. On failure the inner
  // text is copied into the summary and no cause is attached.
  Result<size_t> Read(char* into, size_t size) override {
    auto n = inner_->Read(into, size);
    if (n) return n;
    return std::unexpected(SDKErrorf(nullptr, "Could not set body content in form:\n" +
                                     n.error()->Error(), discriminator_, coreComponent()));
  }
  bool Rewind() override { return inner_->Rewind(); }

 private:
  std::shared_ptr<http::BodySource> inner_;
  std::string discriminator_;
};

// Presents a row of pieces as one continuous stream, opening each only when the one before it has
// run out. Close hooks run once: when their piece is finished, or through CloseAll when reading
// fails or the body is dropped early.
class MultipartBody : public http::BodySource {
 public:
  // Opens one piece of the body when the reader reaches it. A piece `made` from values it
  // holds can be opened again, so the whole body can be sent a second time.
  struct Piece {
    std::function<Result<std::shared_ptr<http::BodySource>>()> open;
    // Empty when the piece has nothing to release.
    std::function<void()> close;
    bool made = false;
  };

  explicit MultipartBody(std::deque<Piece> pieces) : pieces_(std::move(pieces)) {}
  ~MultipartBody() override { CloseAll(); }

  // The size must not be zero, since a piece that answers 0 is taken as finished.
  Result<size_t> Read(char* into, size_t size) override {
    while (true) {
      if (!current_) {
        if (next_ == pieces_.size()) return size_t{0};
        auto opened = pieces_[next_].open();
        if (!opened) {
          CloseAll();
          return std::unexpected(opened.error());
        }
        current_ = *opened;
      }
      auto n = current_->Read(into, size);
      if (!n) {
        CloseAll();
        return n;
      }
      if (*n > 0) return n;
      // The end of a piece must not be reported as 0, because the sender would take that for the
      // end of the body. The loop moves on and answers 0 only when no piece is left.
      current_.reset();
      if (pieces_[next_].close) pieces_[next_].close();
      pieces_[next_].close = nullptr;
      ++next_;
    }
  }

  // Only a body made wholly from held values starts over; a caller's stream is read once.
  bool Rewind() override {
    // CloseAll empties the list, so without this test the loop below would find nothing against a
    // restart and an empty body would be sent.
    if (closed_) return false;
    for (const auto& p : pieces_)
      if (!p.made) return false;
    // Reached only after every piece has agreed, so a refused rewind leaves the reading position
    // as it was.
    current_.reset();
    next_ = 0;
    return true;
  }

 private:
  void CloseAll() {
    // Starts at the current piece, since earlier ones have run their hooks already. A second call
    // finds an empty list and does nothing, so the destructor may follow a failed read.
    for (size_t i = next_; i < pieces_.size(); ++i)
      if (pieces_[i].close) pieces_[i].close();
    pieces_.clear();
    next_ = 0;
    closed_ = true;
    current_.reset();
  }

  std::deque<Piece> pieces_;
  size_t next_ = 0;  // the piece being read
  bool closed_ = false;
  std::shared_ptr<http::BodySource> current_;
};

// The stream that writes one entry's contents into its part.
Result<std::shared_ptr<http::BodySource>> ContentStream(const FormData& entry) {
  // Streams are matched before the content type is looked at, so a stream labelled as JSON is sent
  // as it is and not encoded again.
  const FormContents& c = entry.contents;
  if (auto* stream = std::get_if<std::shared_ptr<http::BodySource>>(&c))
    return std::make_shared<LabelledStream>(*stream, "reader-error");
  if (auto* closable = std::get_if<ClosableStream>(&c))
    return std::make_shared<LabelledStream>(closable->stream, "readcloser-error");
  if (auto* file = std::get_if<OpenFile>(&c))
    return std::make_shared<LabelledStream>(file->stream, "readcloser-error");
  // Under a JSON type even plain text is encoded: the string hi is sent as "hi" with its quotes
  // and a line break after it.
  if (IsJSONMimeType(entry.contentType) || IsJSONPatchMimeType(entry.contentType)) {
    platform::json::Writer w;
    if (auto* value = std::get_if<platform::json::Value>(&c)) {
      w.WriteValue(*value);
    } else if (auto* encode = std::get_if<JsonEncoder>(&c)) {
      if (Error err = (*encode)(w))
        return std::unexpected(SDKErrorf(nullptr, "Could not set body content in form:\n" +
                                         err->Error(), "json-error", coreComponent()));
    } else if (auto* s = std::get_if<std::string>(&c)) {
      w.String(*s);
    } else if (auto* p = std::get_if<std::shared_ptr<const std::string>>(&c)) {
      w.String(**p);
    }
    return Text(w.Take() + "\n");
  }
  // Under other types only text is accepted; a JSON value or an encoder falls through to the error
  // below.
  if (auto* s = std::get_if<std::string>(&c)) return Text(*s);
  if (auto* p = std::get_if<std::shared_ptr<const std::string>>(&c); p && *p) return Text(**p);
  return std::unexpected(SDKErrorf(nullptr, "Error: unable to determine the type of 'content' provided",
                                   "undetermined-type", coreComponent()));
}

// Keeps a quote in a name from ending the quoted header parameter early: a"b becomes a\"b.
std::string QuoteEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Compresses in step with the reader: each Read pulls source blocks of up to 16384 bytes until
// some output exists. Unused input stays in place for the next Read.
class GzipBody : public http::BodySource {
 public:
  explicit GzipBody(std::shared_ptr<http::BodySource> source) : source_(std::move(source)) {
    std::memset(&z_, 0, sizeof z_);
    // In zlib, 15 asks for the largest window and the added 16 selects the gzip header and trailer
    // instead of the zlib ones. The constructor cannot return an error, so the first Read reports
    // a failed start.
    ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipBody() override {
    if (ok_) deflateEnd(&z_);
  }

  // Compresses the source again from its start, when the source can start over.
  bool Rewind() override {
    // The source is asked first, so when it refuses, the compressor keeps its state. deflateReset
    // starts a new stream with the same settings and memory.
    if (!ok_ || !source_->Rewind() || deflateReset(&z_) != Z_OK) return false;
    // Drops input left from the earlier pass, so the next Read starts with fresh bytes from the
    // source.
    z_.avail_in = 0;
    source_done_ = false;
    done_ = false;
    return true;
  }

  Result<size_t> Read(char* into, size_t size) override {
    if (!ok_) return Fail(platform::NewError("gzip: cannot start the compressor"));
    if (done_) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(into);
    z_.avail_out = static_cast<uInt>(size);
    // The compressor may take in a whole block without giving out a byte. Returning 0 then would
    // look like the end of the body, so the loop runs on until there is output or the stream ends.
    while (z_.avail_out == size) {
      // The buffer is refilled only once it is used up, because next_in still points into it. An
      // empty read marks the end of the source.
      if (z_.avail_in == 0 && !source_done_) {
        auto n = source_->Read(input_, sizeof input_);
        if (!n) return Fail(n.error());
        if (*n == 0) source_done_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(input_);
        z_.avail_in = static_cast<uInt>(*n);
      }
      // Once the source has ended, Z_FINISH is passed on each call until Z_STREAM_END, over
      // several Reads if the caller's buffer is small. An empty source still yields a complete
      // gzip stream.
      int rc = deflate(&z_, source_done_ ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        done_ = true;
        break;
      }
      // Z_BUF_ERROR only says that no progress was possible on this call and does not end the
      // stream.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(platform::NewError("gzip: compression failed"));
    }
    return size - z_.avail_out;
  }

 private:
  Result<size_t> Fail(const Error& cause) {
    return std::unexpected(SDKErrorf(cause, "", "compression-failed", coreComponent()));
  }

  std::shared_ptr<http::BodySource> source_;
  // Has to stay at one address after deflateInit2, because zlib keeps a pointer back to it.
  z_stream z_;
  bool ok_ = false;
  bool source_done_ = false;
  bool done_ = false;
  char input_[16384];
};

}  // namespace

std::shared_ptr<http::BodySource> NewGzipCompressionReader(std::shared_ptr<http::BodySource> source) {
  return std::make_shared<GzipBody>(std::move(source));
}

Result<std::pair<std::shared_ptr<http::BodySource>, std::string>>
RequestBuilder::createMultipartFormRequestBody() {
  // 30 random bytes give 60 hex digits, within the 70 characters that the multipart format allows.
  // The contents are not searched for the boundary; its randomness is what keeps them apart.
  unsigned char random[30];
  if (RAND_bytes(random, sizeof random) != 1) {
    return std::unexpected(SDKErrorf(platform::NewError("cannot make a multipart boundary"), "",
                                     "create-part-error", coreComponent()));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : random) {
    boundary.push_back(kHex[b >> 4]);
    boundary.push_back(kHex[b & 0xF]);
  }

  std::deque<MultipartBody::Piece> pieces;
  bool first = true;
  for (const auto& [field, entries] : Form) {
    for (const auto& entry : entries) {
      // The line break before a later boundary belongs to the delimiter and not to the previous
      // content, so the first part goes without it.
      std::string head = (first ? "--" : "\r\n--") + boundary + "\r\n";
      first = false;
      head += "Content-Disposition: form-data; name=\"" + QuoteEscape(field) + "\"";
      if (!entry.fileName.empty()) head += "; filename=\"" + QuoteEscape(entry.fileName) + "\"";
      head += "\r\n";
      if (!entry.contentType.empty()) head += "Content-Type: " + entry.contentType + "\r\n";
      head += "\r\n";
      pieces.push_back({[head] { return Result<std::shared_ptr<http::BodySource>>(Text(head)); }, {}, true});
      std::function<void()> close;
      if (auto* closable = std::get_if<ClosableStream>(&entry.contents)) close = closable->close;
      const FormContents& c = entry.contents;
      bool streamed = std::holds_alternative<std::shared_ptr<http::BodySource>>(c) ||
                      std::holds_alternative<ClosableStream>(c) || std::holds_alternative<OpenFile>(c);
      // The piece is opened later, while the body is being sent, so it holds its own copy instead
      // of a reference into Form.
      FormData copy = entry;
      // Pieces built on a caller's stream are marked as not made, and one of them is enough for
      // Rewind to refuse the whole body.
      pieces.push_back({[copy] { return ContentStream(copy); }, close, !streamed});
    }
  }
  // With no entries at all, first is still true and the body is just the closing boundary line.
  std::string tail = (first ? "--" : "\r\n--") + boundary + "--\r\n";
  pieces.push_back({[tail] { return Result<std::shared_ptr<http::BodySource>>(Text(tail)); }, {}, true});
  return std::make_pair(std::shared_ptr<http::BodySource>(std::make_shared<MultipartBody>(std::move(pieces))),
                        "multipart/form-data; boundary=" + boundary);
}

}  // namespace tarnwick::core
