/*
 * Builds the problem records that errors are wrapped in, and gives them ids and YAML texts.
 * kestroProblemf sorts a cause into a problem or a native error; the signature, and through it the
 * id, takes in the id of a causing problem, so ids reflect the whole chain of problems. The
 * console and debug messages differ only in which ordered map of the problem they render.
 */
#include "core/kestro_problem.h"

#include <openssl/evp.h>

#include "platform/strfmt.h"

namespace tarnwick::core {

std::shared_ptr<ProblemComponent> coreComponent() {
  return std::make_shared<ProblemComponent>(ProblemComponent{kCoreModuleName, kCoreVersion});
}

// Compares ids, not objects, so two problems made separately match when their ids agree; a target
// with no problem in its chain never matches.
bool Problem::Is(const platform::Error& target) const {
  auto other = platform::FindInChain<Problem>(target);
  return other && other->GetID() == GetID();
}

// Summary, version and native cause are left out, so a changed message text keeps the same
// signature.
std::string KestroProblem::GetBaseSignature() const {
  return (Component ? Component->Name : std::string()) + Severity + discriminator +
         (causedBy ? causedBy->GetID() : std::string());
}

std::vector<platform::Error> KestroProblem::Unwrap() const {
  std::vector<platform::Error> list;
  if (nativeCausedBy) list.push_back(nativeCausedBy);
  if (causedBy) {
    list.push_back(causedBy);
    auto deeper = causedBy->Unwrap();
    list.insert(list.end(), deeper.begin(), deeper.end());
  }
  return list;
}

std::shared_ptr<KestroProblem> kestroProblemf(const Error& cause, problemSeverity severity,
                                              std::shared_ptr<ProblemComponent> component,
                                              std::string summary, std::string discriminator) {
  auto kp = std::make_shared<KestroProblem>();
  kp->Summary = summary.empty() && cause ? cause->Error() : std::move(summary);
  kp->Component = std::move(component);
  kp->discriminator = std::move(discriminator);
  kp->Severity = std::move(severity);
  // Just one of the two cause fields is filled, and with no cause both stay null, which Unwrap
  // allows for.
  if (auto problem = platform::FindInChain<Problem>(cause)) {
    kp->causedBy = problem;
  } else {
    kp->nativeCausedBy = cause;
  }
  return kp;
}

std::string CreateIDHash(const std::string& prefix, const std::vector<std::string>& fields) {
  std::string joined;
  for (const auto& f : fields) joined += f;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Only the first four digest bytes are used: 0a 1b 2c 3d with prefix "http" gives
  // "http-0a1b2c3d". Reordering the fields changes the id.
  EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr);
  return platform::Sprintf("%s-%02x%02x%02x%02x", prefix.c_str(), digest[0], digest[1], digest[2],
                           digest[3]);
}

namespace {
std::string Compute(const OrderedMaps& maps) {
  auto yaml = RenderYaml(maps);
  if (!yaml) return "Error serializing the problem information: " + yaml.error()->Error();
  return "---\n" + *yaml + "---\n";
}
}  // namespace

std::string ComputeConsoleMessage(const Problem& problem) {
  return Compute(problem.GetConsoleOrderedMaps());
}

std::string ComputeDebugMessage(const Problem& problem) {
  return Compute(problem.GetDebugOrderedMaps());
}

std::shared_ptr<OrderedMaps> ComponentMap(const ProblemComponent& component) {
  auto m = std::make_shared<OrderedMaps>();
  m->Add("name", component.Name);
  m->Add("version", component.Version);
  return m;
}

}  // namespace tarnwick::core
