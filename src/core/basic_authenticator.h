// Signs each request with a user name and password by the HTTP Basic scheme.
#pragma once

#include <memory>

#include "core/authenticator.h"

namespace tarnwick::core {

class BasicAuthenticator : public Authenticator {
 public:
  std::string Username;
  std::string Password;

  platform::Error Authenticate(platform::http::HttpRequest& request) override;
  std::string AuthenticationType() const override { return AUTHTYPE_BASIC; }
  // Empty user name, empty password, then a bad first or last character in either.
  platform::Error Validate() const override;
};

// A validated basic authenticator; a validation problem is relabelled "validation-failed".
platform::Result<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticator(std::string username,
                                                                            std::string password);

// "Basic " + Base64(user ":" password), the value of the Authorization header.
std::string BasicAuthorization(const std::string& username, const std::string& password);

}  // namespace tarnwick::core
