// The service client: the one object through which every governance and catalog asset call
// goes. It holds the core's base service (service URL, authenticator, transport) and the
// executor's retry policy, is made once, never changed, and shared by every migration task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/retry_policy.h"
#include "core/base_service.h"

namespace tarnwick::client::auth {

struct VellixAuthClient {
  std::shared_ptr<core::BaseService> BaseService;
  RetryPolicy Retry;

  const std::string& GetServiceURL() const { return BaseService->GetServiceURL(); }
  void DisableSSLVerification() { BaseService->DisableSSLVerification(); }
};

// What the client is made from: the service URL, the credentials (which choose the
// authenticator), the environment (which chooses the IAM token service) and extra header
// fields for the token requests.
struct ClientOptions {
  std::string url;
  std::string username, password, apiKey;
  std::string clientId, clientSecret;
  bool disableSSLVerification = false;
  std::string environmentName;
  std::map<std::string, std::string> headers;
  int64_t maxRate = 0;          // requests per second through the service transport; 0: no cap
  bool retryThrottled = false;  // honour 429 and 503 with Retry-After (see RetryPolicy::throttle)
  std::string caFile, caPath;   // trusted instead of the system store when either is set
  std::string userAgent;        // of every service request ("tarnwick/1.2.3"); token requests keep their own
};

// Chooses the authenticator from the credentials given, builds the base service and the
// client. Every failure ends the process, so a returned client is always usable.
std::shared_ptr<VellixAuthClient> GetVellixAuthClient(const ClientOptions& options);

// The IAM token service of an environment: staging for exactly "tilmar", production for every
// other name. TARNWICK_IAM_URL, when set and not empty, replaces either.
std::string getCloudAuthUrl(const std::string& environmentName);

// The two built-in token services (scheme and host only).
inline constexpr const char* kStagingIamURL = "https://iam.test.vellix.cloud";
inline constexpr const char* kProductionIamURL = "https://iam.vellix.cloud";

}  // namespace tarnwick::client::auth
