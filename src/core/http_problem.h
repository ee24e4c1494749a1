// A failed HTTP operation, keeping what the service answered.
#pragma once

#include "core/detailed_response.h"
#include "core/kestro_problem.h"

namespace tarnwick::core {

class HTTPProblem : public Problem {
 public:
  std::shared_ptr<KestroProblem> kestro;
  std::string OperationID;
  std::shared_ptr<DetailedResponse> Response;  // always set

  std::string Error() const override { return kestro->Summary; }
  std::vector<platform::Error> Unwrap() const override { return kestro->Unwrap(); }
  std::string GetBaseSignature() const { return kestro->GetBaseSignature(); }
  std::shared_ptr<Problem> GetCausedBy() const { return kestro->causedBy; }
  // "http-" + hash of the base signature, the operation and the status code.
  std::string GetID() const override;
  std::string GetConsoleMessage() const override { return ComputeConsoleMessage(*this); }
  std::string GetDebugMessage() const override { return ComputeDebugMessage(*this); }
  OrderedMaps GetConsoleOrderedMaps() const override;
  OrderedMaps GetDebugOrderedMaps() const override;
  // The service error code of the response, when its result is a JSON object.
  std::string getErrorCode() const;
};

// An HTTP problem with the given summary and response, an empty component and no cause.
std::shared_ptr<HTTPProblem> httpErrorf(std::string summary, std::shared_ptr<DetailedResponse> response);

}  // namespace tarnwick::core
