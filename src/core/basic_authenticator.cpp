/*
 * Puts a username and password on requests as HTTP Basic credentials, and holds the value check
 * and message texts that other authenticators and the base service use too. NewBasicAuthenticator
 * returns an object only after Validate accepts it; Authenticate does not check again, so fields
 * changed later need a new Validate call.
 */
#include "core/basic_authenticator.h"

#include "core/log.h"
#include "core/sdk_problem.h"
#include "platform/encoding/base64.h"

namespace tarnwick::core {

bool HasBadFirstOrLastChar(const std::string& value) {
  // Besides giving the answer for an empty value, this keeps front() and back() below from being
  // called on an empty string, which is undefined.
  if (value.empty()) return false;
  return value.front() == '{' || value.front() == '"' || value.back() == '}' ||
         value.back() == '"';
}

std::string RequiredPropertyMessage(const std::string& property) {
  return "The " + property + " property is required but was not specified.";
}

std::string InvalidPropertyMessage(const std::string& property) {
  return "The " + property +
         " property is invalid. Please remove any surrounding {, }, or \" characters.";
}

std::string ExclusivePropertiesMessage(const std::string& a, const std::string& b) {
  return "Exactly one of " + a + " or " + b + " must be specified.";
}

// The pair is joined by a colon and then encoded: "user" and "pass" give "Basic dXNlcjpwYXNz".
// Base64 hides nothing, so the result is as secret as the password.
std::string BasicAuthorization(const std::string& username, const std::string& password) {
  return "Basic " + platform::encoding::Base64Encode(username + ":" + password);
}

platform::Error BasicAuthenticator::Authenticate(platform::http::HttpRequest& request) {
  request.header.Del("Authorization");
  request.header.Set("Authorization", BasicAuthorization(Username, Password));
  // Logs the type only, never the header's value.
  sdkLogger().Debug("Authenticated outbound request (type=%s)\n", AUTHTYPE_BASIC);
  return nullptr;
}

platform::Error BasicAuthenticator::Validate() const {
  auto fail = [](const std::string& message, const char* discriminator) -> platform::Error {
    return SDKErrorf(platform::NewError(message), "", discriminator, coreComponent());
  };
  // Empty values need their own test, because HasBadFirstOrLastChar returns false for them. The
  // first failure is returned, so a caller sees one problem at a time.
  if (Username.empty()) return fail(RequiredPropertyMessage("Username"), "no-user");
  if (Password.empty()) return fail(RequiredPropertyMessage("Password"), "no-pass");
  if (HasBadFirstOrLastChar(Username)) return fail(InvalidPropertyMessage("Username"), "bad-user");
  if (HasBadFirstOrLastChar(Password)) return fail(InvalidPropertyMessage("Password"), "bad-pass");
  return nullptr;
}

platform::Result<std::shared_ptr<BasicAuthenticator>> NewBasicAuthenticator(std::string username,
                                                                            std::string password) {
  auto auth = std::make_shared<BasicAuthenticator>();
  auth->Username = std::move(username);
  auth->Password = std::move(password);
  if (platform::Error err = auth->Validate()) {
    return std::unexpected(RepurposeSDKProblem(err, "validation-failed"));
  }
  return auth;
}

}  // namespace tarnwick::core
