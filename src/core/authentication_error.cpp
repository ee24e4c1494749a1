/*
 * Ties an error met while obtaining a token to an HTTP problem, found in its chain or built from
 * the response.
 */
#include "core/authentication_error.h"

namespace tarnwick::core {

std::shared_ptr<AuthenticationError> authenticationErrorf(
    const Error& err, std::shared_ptr<DetailedResponse> response, const std::string& operationID,
    std::shared_ptr<ProblemComponent> component) {
  if (!err) return nullptr;
  auto http = platform::FindInChain<core::HTTPProblem>(err);
  if (!http) {
    if (!response) return nullptr;
    http = httpErrorf(err->Error(), std::move(response));
  }
  // A component that already has a name stays, along with its operation ID; the two are replaced
  // together or not at all.
  if (!http->kestro->Component || http->kestro->Component->Name.empty()) {
    http->kestro->Component = std::move(component);
    http->OperationID = operationID;
  }
  auto ae = std::make_shared<AuthenticationError>();
  ae->Err = err;
  ae->HTTPProblem = http;
  return ae;
}

}  // namespace tarnwick::core
