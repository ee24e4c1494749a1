/*
 * Carries a token request to its service and prepares what the authenticators need from the
 * answer. ExchangeToken works on any transport, such as the client from NewTokenClient, and
 * returns every answer it gets, whatever the status; turning a refusal into an error is left to
 * TokenRefusal. The other functions check a token's text, work out its refresh time and build the
 * user agent. None of them keeps state between calls.
 */
#include "core/token_exchange.h"

#include "core/base_service.h"
#include "core/clock.h"
#include "core/log.h"
#include "platform/http/dump.h"
#include "platform/strfmt.h"
#include "platform/url/url.h"

namespace tarnwick::core {

namespace http = platform::http;

std::shared_ptr<http::HttpClient> NewTokenClient(bool disableSSLVerification, std::string caFile,
                                                 std::string caPath) {
  http::ClientSettings settings;
  settings.request_timeout = std::chrono::seconds(30);
  settings.verify_tls = !disableSSLVerification;
  settings.ca_file = std::move(caFile);
  settings.ca_path = std::move(caPath);
  return std::make_shared<http::HttpClient>(settings);
}

platform::Result<http::HttpResponse> ExchangeToken(http::Transport& transport, http::HttpRequest& request,
                                                   const TokenExchangeLabels& labels) {
  Logger& log = sdkLogger();
  // The level is tested first so that no dump is built when it would not be logged. A dump that
  // fails is only logged, and the request is still sent.
  if (log.IsLogLevelEnabled(LevelDebug)) {
    auto dump = http::DumpRequest(request);
    if (dump) log.Debug("Request:\n%s\n", RedactSecrets(*dump).c_str());
    else log.Debug("error while attempting to log outbound request: %s", dump.error()->Error().c_str());
  }
  // The labels serve as format strings: `invoking` must take one string and `returned` one
  // integer.
  log.Debug(labels.invoking, platform::url::Redacted(request.url).c_str());
  auto response = transport.Do(request);
  if (!response) {
    return std::unexpected(
        SDKErrorf(response.error(), "", labels.transportDiscriminator, coreComponent()));
  }
  log.Debug(labels.returned, response->status_code);
  if (log.IsLogLevelEnabled(LevelDebug)) {
    log.Debug("Response:\n%s\n", RedactSecrets(http::DumpResponse(*response)).c_str());
  }
  return response;
}

std::shared_ptr<AuthenticationError> TokenRefusal(const http::HttpResponse& response,
                                                  const std::string& operationID,
                                                  std::shared_ptr<ProblemComponent> component) {
  auto [detailed, problem] = processErrorResponse(response);
  auto authError = authenticationErrorf(problem, detailed, operationID, std::move(component));
  // Set last, because it replaces the summary that authenticationErrorf left in the error.
  authError->HTTPProblem->kestro->Summary =
      !detailed->RawResult.empty() ? detailed->RawResult : problem->Error();
  return authError;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and count
    // as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// An expiration of 10000 with a lifetime of 3600 gives 10000 - 720 = 9280. A lifetime of 0 gives
// the expiration itself.
std::optional<int64_t> RefreshTimeOf(int64_t expiration, int64_t lifetime) {
  if (lifetime < 0) return std::nullopt;
  // A fifth of any int64 lies well inside the range; the test guards the conversion anyway.
  double early = 0.2 * static_cast<double>(lifetime);
  // The upper bound is 2^63, the first double too large for int64_t, hence the strict "<". The
  // negated form would also reject a NaN.
  if (!(early >= 0.0 && early < 9223372036854775808.0)) return std::nullopt;
  return SubtractSeconds(expiration, static_cast<int64_t>(early));
}

std::string TokenUserAgent(const std::string& authenticatorName) {
  // The temporary string of SystemInfo() lives until the whole call has ended, so its c_str()
  // stays valid while Sprintf reads it.
  return platform::Sprintf("%s/%s-%s %s", "kestro-corvale", authenticatorName.c_str(), kCoreVersion,
                           SystemInfo().c_str());
}

}  // namespace tarnwick::core
