// The registry URL as an operator gives it (--registry, TARNWICK_REGISTRY): any bytes around a
// password. Properties: a password given in the user information or as a "password" parameter
// never comes out of the redaction, nor out of the URL check's refusal, whatever surrounds it;
// libpq's comma-separated lists split into entries that join back to the list, none holding a
// comma.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/pg/registry_url.h"

namespace {

using namespace tarnwick::platform;

[[noreturn]] void Fail(const std::string& what, std::string_view input) {
  std::fprintf(stderr, "property violated: %s\ninput (%zu bytes): ", what.c_str(), input.size());
  for (unsigned char c : input) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void CheckHidden(const std::string& url, const std::string& secret, std::string_view input) {
  if (pg::RedactedURL(url).find(secret) != std::string::npos) Fail("the redacted URL shows the password: " + url, input);
  if (Error err = pg::CheckURL(url, "--registry"); err && err->Error().find(secret) != std::string::npos)
    Fail("the refusal shows the password: " + err->Error(), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // As an argument or a variable gives it: up to its first NUL byte.
  const std::string rest(input.substr(0, input.find('\0')));

  // A list splits at every comma and joins back.
  std::string joined;
  const auto entries = pg::CommaList(rest);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(',') != std::string::npos) Fail("an entry holds a comma", input);
    joined += (i ? "," : "") + entries[i];
  }
  if (joined != rest) Fail("the entries do not join back to the list", input);

  // A password of its own letters, absent from the rest, put where a URL carries one.
  const std::string secret = "Zq7Secret9Xw";
  if (rest.find(secret) != std::string::npos) return 0;
  CheckHidden("postgresql://operator:" + secret + "@" + rest, secret, input);
  CheckHidden("postgres://" + rest + "?password=" + secret, secret, input);
  CheckHidden("postgresql://" + rest + "&password=" + secret + "&sslmode=require", secret, input);

  // Whatever libpq makes of it, reading its target and checking it end with an answer.
  (void)pg::ReadTarget("postgresql://" + rest);
  return 0;
}
