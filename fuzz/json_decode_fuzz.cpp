// Record decoding of every answer the tool reads: the first byte picks the record type, the
// rest is the answer. Properties: the whole-document decoder and the piecewise one (used for
// large answers, forced here whatever the size) give the same record or the same first error;
// and a decoded record, encoded and decoded again, encodes the same.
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
    case 0: Check<client::models::AllUsecaseMigrationData>(text); break;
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
