// An HTTP problem raised while a token was being obtained, together with the error it was
// made from. Every problem operation is that of its HTTP problem.
#pragma once

#include "core/http_problem.h"

namespace tarnwick::core {

class AuthenticationError : public Problem {
 public:
  platform::Error Err;
  std::shared_ptr<core::HTTPProblem> HTTPProblem;

  std::string Error() const override { return HTTPProblem->Error(); }
  std::vector<platform::Error> Unwrap() const override { return HTTPProblem->Unwrap(); }
  std::string GetBaseSignature() const { return HTTPProblem->GetBaseSignature(); }
  std::shared_ptr<Problem> GetCausedBy() const { return HTTPProblem->GetCausedBy(); }
  std::string GetID() const override { return HTTPProblem->GetID(); }
  std::string GetConsoleMessage() const override { return HTTPProblem->GetConsoleMessage(); }
  std::string GetDebugMessage() const override { return HTTPProblem->GetDebugMessage(); }
  OrderedMaps GetConsoleOrderedMaps() const override { return HTTPProblem->GetConsoleOrderedMaps(); }
  OrderedMaps GetDebugOrderedMaps() const override { return HTTPProblem->GetDebugOrderedMaps(); }
};

// Wraps err as an authentication error. The HTTP problem is the first one in err's chain or,
// without one, a new one made from err's text and the response (no response: nothing).
// An HTTP problem without a component gets the given component and operation name.
std::shared_ptr<AuthenticationError> authenticationErrorf(
    const Error& err, std::shared_ptr<DetailedResponse> response, const std::string& operationID,
    std::shared_ptr<ProblemComponent> component);

}  // namespace tarnwick::core
