/*
 * Checks the URLs that receive credentials, and the proxy on the way to them, before they are
 * used. serverURL also yields the URL to use; the other two yield only an error, or null when
 * there is nothing to refuse.
 */
#include "cmd/server_url.h"

#include <cstdlib>

#include "client/auth/vellix_auth_client.h"
#include "platform/http/client.h"
#include "platform/url/credential_url.h"
#include "platform/url/url.h"

namespace tarnwick::cmd {

platform::Result<std::string> serverURL(const std::string& given) {
  return platform::url::CredentialURL(given, "--server", "the credentials");
}

platform::Error iamURLError() {
  const char* iam = std::getenv("TARNWICK_IAM_URL");
  if (!iam || !*iam) return nullptr;
  auto checked = platform::url::CredentialURL(iam, "TARNWICK_IAM_URL", "the API key");
  return checked ? nullptr : checked.error();
}

platform::Error proxyURLError(const std::string& serviceURL, const std::string& environmentName) {
  // Each URL gets its own lookup, since the environment can name a different proxy for each; the
  // first bad password ends the check.
  for (const std::string& url : {serviceURL, client::auth::getCloudAuthUrl(environmentName)}) {
    platform::http::EnvironmentProxy proxy = platform::http::EnvironmentProxyFor(url);
    std::string bad = platform::http::UnencodedInProxyPassword(proxy.url);
    if (bad.empty()) continue;
    return platform::NewError(proxy.variable + " \"" + platform::url::Redacted(proxy.url) + "\" has an unencoded \"" +
                              bad + "\" in its password: percent-encode it (\"@\" as %40, \":\" as %3A)");
  }
  return nullptr;
}

}  // namespace tarnwick::cmd
