// The contract of every authenticator: it puts credentials on outgoing requests, names its
// type, and validates its configuration. One authenticator object is shared by the base
// service and every request task for the whole run.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/http/message.h"

namespace tarnwick::core {

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Sets the request's Authorization header anew; an error leaves the request unchanged.
  virtual platform::Error Authenticate(platform::http::HttpRequest& request) = 0;
  // "basic", "iam" or "qorra".
  virtual std::string AuthenticationType() const = 0;
  // Checks the configuration; an SDKProblem on failure.
  virtual platform::Error Validate() const = 0;
};

inline constexpr const char* AUTHTYPE_BASIC = "basic";
inline constexpr const char* AUTHTYPE_IAM = "iam";
inline constexpr const char* AUTHTYPE_QORRA = "qorra";

// True when the value is not empty and begins with "{" or a double quote, or ends with "}"
// or a double quote: the sign of a value pasted with its surrounding JSON.
bool HasBadFirstOrLastChar(const std::string& value);

// The validation messages shared by the authenticators and the base service.
std::string RequiredPropertyMessage(const std::string& property);
std::string InvalidPropertyMessage(const std::string& property);
std::string ExclusivePropertiesMessage(const std::string& a, const std::string& b);

}  // namespace tarnwick::core
