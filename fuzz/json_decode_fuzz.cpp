// Record decoding of every answer the tool reads: the first byte picks the record type, the
// rest is the answer. Properties: the whole-document decoder, the piecewise one (used for large
// answers, forced here whatever the size) and the decoder of a body arriving in pieces (which
// decodes list elements ahead, also forced here; the pieces' sizes come from the text), both of
// which read a list's elements from the parser's tape where they can, give the same record or
// the same first error (the decoder in pieces letting go of the bytes it has
// decoded); the listing's compact records refuse what its full records refuse, with the same
// first error; and a decoded record, encoded and decoded again, encodes the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/models/asset.h"
#include "client/models/governance.h"
#include "core/iam_authenticator.h"
#include "core/qorra_authenticator.h"
#include "platform/json/read.h"
#include "platform/json/stream_decoder.h"

namespace {

using namespace tarnwick;
using platform::ErrorText;
using platform::json::DecodePath;
using platform::json::DecodeText;
using platform::json::EncodeRecord;

[[noreturn]] void Fail(const std::string& what, std::string_view text) {
  std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what.c_str(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// Decodes the text fed in pieces of 1 to 16 bytes, their sizes taken from the text's own bytes.
// The bytes of elements decoded go after a few dozen have gathered (the step and the window in
// flight taken from the text too), so that a read of bytes already gone would show.
template <class R>
platform::Error Streamed(std::string_view text, R& out) {
  const size_t step = 1 + text.size() % 61;
  platform::json::StreamingDecode<R> decode(platform::json::AheadFrom::AnySize,
                                            platform::json::LetGo{step, text.size() % 3 ? step : 0});
  decode.Restart(text.size() % 2 ? std::optional<size_t>(text.size()) : std::nullopt);
  for (size_t at = 0; at < text.size();) {
    size_t n = std::min<size_t>(1 + static_cast<unsigned char>(text[at]) % 16, text.size() - at);
    if (!decode.Append(text.substr(at, n))) std::abort();
    at += n;
  }
  return decode.Finish(out);
}

template <class R>
void Check(std::string_view text) {
  R whole, piecewise;
  platform::Error whole_error = DecodeText(text, whole, DecodePath::Whole);
  platform::Error piecewise_error = DecodeText(text, piecewise, DecodePath::Piecewise);
  if (ErrorText(whole_error) != ErrorText(piecewise_error))
    Fail("the decoders disagree: \"" + ErrorText(whole_error) + "\" against \"" + ErrorText(piecewise_error) + "\"",
         text);
  const std::string encoded = EncodeRecord(whole);
  if (encoded != EncodeRecord(piecewise))
    Fail("the decoders give different records: " + encoded + " against " + EncodeRecord(piecewise), text);
  R streamed;
  platform::Error streamed_error = Streamed(text, streamed);
  if (ErrorText(whole_error) != ErrorText(streamed_error))
    Fail("decoding in pieces disagrees: \"" + ErrorText(whole_error) + "\" against \"" + ErrorText(streamed_error) +
             "\"",
         text);
  if (encoded != EncodeRecord(streamed))
    Fail("decoding in pieces gives another record: " + encoded + " against " + EncodeRecord(streamed), text);

  R again;
  platform::Error again_error = DecodeText(encoded, again, DecodePath::Whole);
  if (again_error) Fail("an encoded record does not decode: " + ErrorText(again_error) + " in " + encoded, text);
  if (EncodeRecord(again) != encoded)
    Fail("decode, encode, decode is not stable: " + encoded + " against " + EncodeRecord(again), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 10) {
    case 0: {
      Check<client::models::AllUsecaseMigrationData>(text);
      client::models::AllUsecaseMigrationData compact;
      client::models::AllUsecaseMigrationDetails full;
      std::string compact_error = ErrorText(DecodeText(text, compact, DecodePath::Whole));
      std::string full_error = ErrorText(DecodeText(text, full, DecodePath::Whole));
      if (compact_error != full_error)
        Fail("the compact listing disagrees: \"" + compact_error + "\" against \"" + full_error + "\"", text);
      break;
    }
    case 1: Check<client::models::MigrateUsecaseStatus>(text); break;
    case 2: Check<client::models::Heartbeat>(text); break;
    case 3: Check<client::models::CatalogMigrationResponse>(text); break;
    case 4: Check<client::models::SetupStatus>(text); break;
    case 5: Check<client::models::Asset>(text); break;
    case 6: Check<core::IamTokenServerResponse>(text); break;
    case 7: Check<core::qorraTokenServerResponse>(text); break;
    case 8: Check<core::coreJWTClaims>(text); break;
    default: Check<client::models::UsecaseMigrationData>(text); break;
  }
  return 0;
}
