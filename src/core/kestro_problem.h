// The problem model of the service core: every failure is a problem with a one-line summary,
// the component that raised it, a severity, a discriminator naming the failure scenario, its
// cause, and an identifier hashed from these, so that the same failure raised at the same
// place always gets the same identifier. This file holds the part all problems share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/ordered_maps.h"
#include "platform/error.h"

namespace tarnwick::core {

using platform::Error;

// The core's module identifier: the fully qualified names of the core's own functions
// begin with it.
inline constexpr const char* kCoreModuleName = "tarnwick::core";
// The core's version, as reported in problems and user agents.
inline constexpr const char* kCoreVersion = "5.21.0";

struct ProblemComponent {
  std::string Name;
  std::string Version;
};

// A fresh component record for the core itself.
std::shared_ptr<ProblemComponent> coreComponent();

using problemSeverity = std::string;
inline const problemSeverity kSeverityError = "error";

// What every problem offers beyond its message.
class Problem : public platform::ErrorValue {
 public:
  virtual std::string GetConsoleMessage() const = 0;
  virtual std::string GetDebugMessage() const = 0;
  virtual std::string GetID() const = 0;
  virtual OrderedMaps GetConsoleOrderedMaps() const = 0;
  virtual OrderedMaps GetDebugOrderedMaps() const = 0;
  // True when the target's chain holds a problem with the same identifier.
  bool Is(const platform::Error& target) const;
};

// The common part; each problem refers to exactly one, and some operations change it in place.
struct KestroProblem {
  std::string Summary;
  std::shared_ptr<ProblemComponent> Component;
  problemSeverity Severity;
  std::string discriminator;
  std::shared_ptr<Problem> causedBy;  // the cause, when it is itself a problem
  platform::Error nativeCausedBy;              // the cause when it is any other error

  std::string Error() const { return Summary; }
  // Component name, severity, discriminator and the cause's identifier, unseparated.
  std::string GetBaseSignature() const;
  std::shared_ptr<Problem> GetCausedBy() const { return causedBy; }
  // nativeCausedBy, causedBy, then everything causedBy unwraps to.
  std::vector<platform::Error> Unwrap() const;
};

// Builds the common part. An empty summary takes the cause's text.
std::shared_ptr<KestroProblem> kestroProblemf(const Error& cause, problemSeverity severity,
                                              std::shared_ptr<ProblemComponent> component,
                                              std::string summary, std::string discriminator);

// prefix + "-" + the first four bytes of SHA-256 over the concatenated fields, in hex.
std::string CreateIDHash(const std::string& prefix, const std::vector<std::string>& fields);

// "---\n" + YAML of the console pairs + "---\n".
std::string ComputeConsoleMessage(const Problem& problem);
// "---\n" + YAML of the debug pairs + "---\n".
std::string ComputeDebugMessage(const Problem& problem);

// The component as a nested mapping with keys "name" and "version".
std::shared_ptr<OrderedMaps> ComponentMap(const ProblemComponent& component);

}  // namespace tarnwick::core
