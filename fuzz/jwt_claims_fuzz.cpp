// Token answers as cache records: any bytes as a token, and its times.
// Properties, checked against 128-bit arithmetic so that a wrap cannot hide:
// - platform token: it is accepted exactly when it holds no control character, its claims
//   decode, and exp - iat is a lifetime of 0 or more that fits in 64 bits; an accepted one
//   keeps the token byte for byte, Expiration = exp and RefreshTime = exp - trunc(0.2 * (exp -
//   iat)), which lies between iat and exp; a refused one comes with an error that has a text;
// - IAM answer (expiration and expires_in from the first 16 bytes, the whole input as token):
//   the token is kept unless it holds a control character; sensible times are kept exactly
//   (RefreshTime = expiration - trunc(0.2 * expires_in)), others become 0 and 0; the refresh
//   time never lies after the expiry;
// - both: a kept token always makes an Authorization header that the header set accepts, and
//   validity and the refresh test agree with exact arithmetic at every clock reading, the next
//   chance never being put before the current time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/iam_authenticator.h"
#include "core/log.h"
#include "core/qorra_authenticator.h"
#include "core/token_cache.h"
#include "platform/http/headers.h"

namespace {

using namespace tarnwick;
using core::FakeClock;

[[noreturn]] void Fail(const std::string& what, const std::string& input) {
  std::fprintf(stderr, "property violated: %s\ninput (%zu bytes): ", what.c_str(), input.size());
  for (unsigned char c : input) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool FitsInt64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// The refresh time by the book, or false when it makes no sense.
bool ExpectedRefresh(int64_t expiration, __int128 lifetime, int64_t& refresh) {
  if (lifetime < 0 || !FitsInt64(lifetime)) return false;
  double early = 0.2 * static_cast<double>(static_cast<int64_t>(lifetime));
  __int128 r = static_cast<__int128>(expiration) - static_cast<__int128>(static_cast<int64_t>(early));
  if (!FitsInt64(r)) return false;
  refresh = static_cast<int64_t>(r);
  return true;
}

const int64_t kNows[] = {INT64_MIN, INT64_MIN + 9, -1, 0, 1'800'000'000, INT64_MAX - 60, INT64_MAX};

// The refresh test: due exactly when 0 <= RefreshTime < now; when due, the next chance is 60 s
// ahead, held at the end of the clock, and never before now.
void CheckRefreshTest(int64_t refresh_time, FakeClock& clock, const std::string& input) {
  core::RefreshSchedule schedule(refresh_time);
  for (int64_t now : kNows) {
    clock.Set(now);
    int64_t before = schedule.nextRefresh();
    bool due = schedule.needsRefresh();
    if (due != (before >= 0 && before < now)) Fail("refresh test disagrees", input);
    if (due) {
      __int128 next = static_cast<__int128>(now) + 60;
      if (schedule.nextRefresh() != (next > INT64_MAX ? INT64_MAX : static_cast<int64_t>(next)))
        Fail("next refresh chance is not 60 s ahead", input);
      if (schedule.nextRefresh() < now) Fail("next refresh chance lies in the past", input);
    } else if (schedule.nextRefresh() != before) {
      Fail("refresh time moved without a refresh", input);
    }
  }
}

void CheckAuthorization(const std::string& token, const std::string& input) {
  platform::http::Headers h;
  if (h.Set("Authorization", "Bearer " + token)) Fail("kept token cannot be a header", input);
}

void CheckPlatformToken(const std::string& input, FakeClock& clock) {
  core::qorraTokenServerResponse answer;
  answer.Token = input;
  auto data = core::newQorraTokenData(answer);
  auto claims = core::parseJWT(input);
  bool sensible = false;
  int64_t want_refresh = 0;
  if (claims) {
    __int128 lifetime = static_cast<__int128>(claims->ExpiresAt) - claims->IssuedAt;
    sensible = ExpectedRefresh(claims->ExpiresAt, lifetime, want_refresh);
  }
  bool want_accepted = !HasControl(input) && claims && sensible;
  if (data.has_value() != want_accepted)
    Fail(want_accepted ? "sensible token refused" : "token accepted that should be refused", input);
  if (!data) {
    if (!data.error() || data.error()->Error().empty()) Fail("refusal without an error text", input);
    return;
  }
  const core::qorraTokenData& record = **data;
  if (record.AccessToken != input) Fail("token not kept byte for byte", input);
  if (record.Expiration != claims->ExpiresAt) Fail("expiration is not exp", input);
  if (record.RefreshTime != want_refresh) Fail("refresh time differs from exp - trunc(0.2 * (exp - iat))", input);
  if (record.RefreshTime > record.Expiration || record.RefreshTime < claims->IssuedAt)
    Fail("refresh time outside [iat, exp]", input);
  CheckAuthorization(record.AccessToken, input);
  for (int64_t now : kNows) {
    clock.Set(now);
    if (record.isTokenValid() != (!record.AccessToken.empty() && record.Expiration > now))
      Fail("platform validity disagrees", input);
  }
  CheckRefreshTest(record.RefreshTime, clock, input);
}

void CheckIamAnswer(const std::string& input, FakeClock& clock) {
  if (input.size() < 16) return;
  core::IamTokenServerResponse answer;
  std::memcpy(&answer.Expiration, input.data(), 8);
  std::memcpy(&answer.ExpiresIn, input.data() + 8, 8);
  answer.AccessToken = input;
  answer.RefreshToken = "r";
  auto data = core::newIamTokenData(&answer);
  if (!data || !*data) Fail("IAM answer refused", input);
  const core::iamTokenData& record = **data;
  if (record.AccessToken != (HasControl(input) ? std::string() : input)) Fail("IAM token kept wrongly", input);
  if (record.RefreshToken != "r") Fail("refresh token lost", input);
  int64_t want_refresh = 0;
  if (ExpectedRefresh(answer.Expiration, answer.ExpiresIn, want_refresh)) {
    if (record.Expiration != answer.Expiration || record.RefreshTime != want_refresh)
      Fail("sensible IAM times not kept exactly", input);
  } else if (record.Expiration != 0 || record.RefreshTime != 0) {
    Fail("IAM times that make no sense were kept", input);
  }
  if (record.RefreshTime > record.Expiration) Fail("IAM refresh time after the expiry", input);
  if (!record.AccessToken.empty()) CheckAuthorization(record.AccessToken, input);
  for (int64_t now : kNows) {
    clock.Set(now);
    bool want = !record.AccessToken.empty() && static_cast<__int128>(now) < static_cast<__int128>(record.Expiration) - 10;
    if (record.isTokenValid() != want) Fail("IAM validity disagrees", input);
  }
  CheckRefreshTest(record.RefreshTime, clock, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    core::sdkLogger().SetLogLevel(core::LevelError);  // the refused-token debug line is expected
    return true;
  }();
  (void)quiet;
  std::string input(reinterpret_cast<const char*>(data), size);
  FakeClock clock(0);
  CheckPlatformToken(input, clock);
  CheckIamAnswer(input, clock);
  return 0;
}
