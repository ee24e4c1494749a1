// A failure inside the core: besides the common part it records the function that raised it,
// and what it keeps of a core problem or an HTTP problem it was raised from.
#pragma once

#include <optional>
#include <source_location>

#include "core/http_problem.h"
#include "core/kestro_problem.h"

namespace tarnwick::core {

struct sdkStackFrame {
  std::string Function;
  std::string File;
  int Line = 0;
};

// What an SDKProblem keeps of a core problem that it was raised from.
struct sparseSDKProblem {
  std::string ID;
  std::string Function;
};

class SDKProblem : public Problem {
 public:
  std::shared_ptr<KestroProblem> kestro;
  std::string Function;
  std::vector<sdkStackFrame> stack;  // innermost first; left empty (no stack walk is made)
  std::optional<sparseSDKProblem> coreProblem;
  std::shared_ptr<HTTPProblem> httpProblem;

  std::string Error() const override { return kestro->Summary; }
  std::vector<platform::Error> Unwrap() const override { return kestro->Unwrap(); }
  std::string GetBaseSignature() const { return kestro->GetBaseSignature(); }
  std::shared_ptr<Problem> GetCausedBy() const { return kestro->causedBy; }
  // "sdk-" + hash of the base signature and the function.
  std::string GetID() const override;
  std::string GetConsoleMessage() const override { return ComputeConsoleMessage(*this); }
  std::string GetDebugMessage() const override { return ComputeDebugMessage(*this); }
  OrderedMaps GetConsoleOrderedMaps() const override;
  OrderedMaps GetDebugOrderedMaps() const override;
  const std::string& discriminator() const { return kestro->discriminator; }
};

// The qualified name of the function at `where` ("tarnwick::core::NewBaseService"), with the
// component name and "/" removed from its front when it begins with them.
std::string FunctionName(const std::source_location& where, const std::string& componentName);

// Raises a problem in the calling function. An empty summary takes the cause's text.
std::shared_ptr<SDKProblem> SDKErrorf(const Error& cause, std::string summary,
                                      std::string discriminator,
                                      std::shared_ptr<ProblemComponent> component,
                                      std::source_location where = std::source_location::current());

// Hands the first SDKProblem in err's chain over to the calling function: a non-empty
// discriminator replaces its own, and its function becomes the caller. The problem is changed
// in place and returned; an error without one is returned unchanged.
Error RepurposeSDKProblem(const Error& err, const std::string& discriminator,
                          std::source_location where = std::source_location::current());

}  // namespace tarnwick::core
